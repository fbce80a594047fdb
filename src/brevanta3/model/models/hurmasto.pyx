"""The deep table model: a variational autoencoder over every feature of a set of columns."""
import contextlib
import weakref
from typing import Dict, List, Optional

import numpy as np
import tensorflow as tf
from tensorflow import keras
from keras.src.engine.functional import Functional
from tensorflow.core.protobuf import config_pb2
from tensorflow.python.eager import context as eager_context

from brevanta3.layer import engines
from brevanta3.layer.engines import HighDimEngine
from brevanta3.layer.kimbrosels.plaskovin import MultiCategoricalOutput
from brevanta3.layer.kimbrosels.sarnivole import OutputLayerCollection
from brevanta3.layer.tavrelocks.elbrotime import SamplingLayerCollection
from brevanta3.layer.threnubals.hoventrac import InputLayerCollection
from brevanta3.meta import MetaCollection
from brevanta3.model.callbacks.ebrandoske import GarbageCollector
from brevanta3.model.model import Model, covered_shares, shares_config, shares_from_config
from brevanta3.model.models.sampled_shares import drawn_shares, drawn_targets, proportional_factors
from brevanta3.model.velqoria import fit_model_on_spark
from brevanta3.quelbarn import DataInterface
from brevanta3.transformer import TransformerCollection
from brevanta3.utils import assert_dict_is_config_for_class


class SharedStepAdam(keras.optimizers.Adam):
    """Keras's Adam with gradient clipping by norm, tracing what every variable's update
    shares once per traced step rather than once per variable.

    Keras's Adam reads the step and the learning rate and computes the bias corrections
    for every variable, and the clipping makes its constants for every gradient: more
    than half of the training step's operations, and the step's graph is traced and
    optimised on the first fit. The operations kept per variable are Keras's own, in its
    order, on the same values, so every update is the same to the bit. Running eagerly,
    nothing is shared.
    """

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        # What the step being traced in a graph shares, while `apply_gradients` runs.
        self._shared = weakref.WeakKeyDictionary()

    def apply_gradients(self, grads_and_vars, *args, **kwargs):
        if tf.executing_eagerly():
            return super().apply_gradients(grads_and_vars, *args, **kwargs)
        # Dropped after the step: a graph may trace several steps, and its tensors, which
        # hold the graph, would keep it alive.
        graph = tf.compat.v1.get_default_graph()
        self._shared[graph] = {}
        try:
            return super().apply_gradients(grads_and_vars, *args, **kwargs)
        finally:
            self._shared.pop(graph, None)

    def _shared_tensors(self, key, make):
        if tf.executing_eagerly():
            return make()
        per_step = self._shared.get(tf.compat.v1.get_default_graph())
        if per_step is None:
            return make()
        if key not in per_step:
            per_step[key] = make()
        return per_step[key]

    def _step_tensors(self, dtype):
        lr = tf.cast(self.learning_rate, dtype)
        local_step = tf.cast(self.iterations + 1, dtype)
        beta_1_power = tf.pow(tf.cast(self.beta_1, dtype), local_step)
        beta_2_power = tf.pow(tf.cast(self.beta_2, dtype), local_step)
        alpha = lr * tf.sqrt(1 - beta_2_power) / (1 - beta_1_power)
        # Keras's Python float constants, as its operations convert them to the variable's dtype.
        return (
            alpha,
            tf.constant(1 - self.beta_1, dtype),
            tf.constant(1 - self.beta_2, dtype),
            tf.constant(self.epsilon, dtype),
        )

    def update_step(self, gradient, variable):
        if isinstance(gradient, tf.IndexedSlices) or self.amsgrad:
            return super().update_step(gradient, variable)
        dtype = variable.dtype
        alpha, one_minus_beta_1, one_minus_beta_2, epsilon = self._shared_tensors(
            ("step", dtype), lambda: self._step_tensors(dtype)
        )
        var_key = self._var_key(variable)
        m = self._momentums[self._index_dict[var_key]]
        v = self._velocities[self._index_dict[var_key]]
        m.assign_add((gradient - m) * one_minus_beta_1)
        v.assign_add((tf.square(gradient) - v) * one_minus_beta_2)
        variable.assign_sub((m * alpha) / (tf.sqrt(v) + epsilon))

    def _clip_gradients(self, grads):
        if not (self.clipnorm and self.clipnorm > 0):
            return super()._clip_gradients(grads)
        return [self._clip_by_norm(g) for g in grads]

    def _clip_by_norm(self, gradient):
        """`tf.clip_by_norm`'s operations, its constants shared between gradients."""
        if gradient is None or isinstance(gradient, tf.IndexedSlices) or gradient.shape.rank is None:
            return gradient if gradient is None else tf.clip_by_norm(gradient, self.clipnorm)
        rank = gradient.shape.rank
        dtype = gradient.dtype

        def constants():
            return (
                tf.constant(list(range(rank)), tf.int32),
                tf.constant(0, dtype),
                tf.ones([1] * rank, dtype),
                tf.constant(self.clipnorm, dtype),
            )

        axes, zero, ones, clip_norm = self._shared_tensors(("clip", dtype, rank), constants)
        l2sum = tf.reduce_sum(gradient * gradient, axes, keepdims=True)
        pred = l2sum > zero
        l2sum_safe = tf.compat.v1.where(pred, l2sum, ones)
        l2norm = tf.compat.v1.where(pred, tf.sqrt(l2sum_safe), l2sum)
        return (gradient * clip_norm) / tf.maximum(l2norm, clip_norm)


@contextlib.contextmanager
def _graph_rewrites_off():
    """Run the compiled functions called in the block without Grappler's graph rewrites.

    The sampling function is a straight chain of small operations, which Grappler spends
    more time optimising on its first run than the rewrites ever save; its fusions leave
    the values as they are (the stored fixed-seed samples check it). The switch is carried
    by this thread's call options, so other threads and the training step keep theirs.
    """
    ctx = eager_context.context()
    saved = ctx.function_call_options
    config = config_pb2.ConfigProto()
    config.ParseFromString(saved.config_proto_serialized)
    config.graph_options.rewrite_options.disable_meta_optimizer = True
    ctx.function_call_options = eager_context.FunctionCallOptions(
        executor_type=saved.executor_type, config_proto=config
    )
    try:
        yield
    finally:
        ctx.function_call_options = saved


class DeepTableModel(Functional, Model):
    """A Keras functional network from one input per feature, through an engine, to one output per
    predicted feature, and the sampling layers that turn the outputs into sampled features.

    The network is built from a meta collection: every input, output and sampling layer is
    named after the meta it comes from, which is also the feature's key in the batches and in
    the samples. It derives from Keras's functional model rather than the general model class,
    which does not combine with a second base.
    """

    # Rows decoded and sampled per run of the compiled sampling function: large enough to
    # keep the processor busy, small enough to bound the memory of any number of rows. A
    # multiple of four, so every piece continues the engine's noise stream exactly.
    _sample_chunk_rows = 65536

    # Rows decoded from the prior to calibrate the sampled shares after training, and the
    # seed of their noise: the same codes at every calibration, so that a fit repeats.
    _calibration_rows = 50000
    _calibration_seed = 20240601

    def __init__(self, ravinoxe, engine=None, name: Optional[str] = None, **kwargs):
        if not engine:
            engine = HighDimEngine()
        if not name:
            name = "DeepTableModel"
        Model.__init__(self, ravinoxe=ravinoxe)
        input_collection = InputLayerCollection.from_ravinoxe(ravinoxe=ravinoxe)
        output_collection = OutputLayerCollection.from_ravinoxe(ravinoxe=ravinoxe)
        inputs = input_collection(input_collection.input_dict)
        concatenated = keras.layers.Concatenate(axis=1)(inputs)
        outputs = output_collection(engine(concatenated))
        losses = output_collection.losses
        Functional.__init__(self, name=name, inputs=input_collection.input_dict, outputs=outputs, **kwargs)
        self.engine = engine
        self.output_collection = output_collection
        # Not part of the network: tracked, its layers would count as layers of the Keras model.
        self._untracked("sampling_collection", SamplingLayerCollection.from_ravinoxe(ravinoxe=ravinoxe))
        self.compile(optimizer=SharedStepAdam(learning_rate=0.001, clipnorm=1.0), loss=losses)
        self._ravinoxe = ravinoxe
        self._patience = 10
        self.global_batch_size = None
        self._untracked("_sample_function", None)
        # The same loss objects at every sample: each access to the output layers' losses
        # makes new ones, which would trace their constants into the sampling function again.
        self._untracked("_sampling_losses", dict(losses))
        # Per calibrated output, its class factors (see `calibrate_sampling`); None until a
        # calibration, when the factors undo the class weights of the losses instead.
        self._untracked("_sampling_factors", None)
        # The shares of the frame last fitted on, which the calibration targets (see `fit`).
        self._untracked("frame_shares", None)

    def _untracked(self, name: str, value) -> None:
        tracking = self._setattr_tracking
        self._setattr_tracking = False
        try:
            setattr(self, name, value)
        finally:
            self._setattr_tracking = tracking

    @property
    def cols(self):
        return self.input_names

    def train_step(self, data):
        y_forward = {name: data[name] for name in self.input_names}
        y_loss = {name: data[name] for name in self.loss}
        loss_masks = self.output_collection.get_loss_masks(y_loss)
        with tf.GradientTape() as tape:
            predictions = self(y_forward, training=True)
            loss = self.compute_loss(y=y_loss, y_pred=predictions, sample_weight=loss_masks)
        self.optimizer.minimize(loss, self.trainable_variables, tape=tape)
        ys = {name: data[name] for name in predictions}
        return self.compute_metrics(data, ys, predictions, sample_weight=None)

    def fit(self, *args, shares=None, **kwargs):
        """Keras's `fit`, then the calibration of the sampled shares (`calibrate_sampling`).

        ``shares`` are the shares of the frame the batches come from (`ColumnShares` by
        column, as the synthesizer's check counts them), which the calibration targets;
        without them it targets the metas' frequencies. A copy trained under a distribution
        strategy (a Spark worker's) is not calibrated: the model it trains for calibrates
        once its weights are back (`fit_spark`).
        """
        history = super().fit(*args, **kwargs)
        self._untracked("frame_shares", covered_shares(self.ravinoxe, shares))
        if self._distribution_strategy is None:
            self.calibrate_sampling()
        return history

    def make_train_function(self, force=False):
        self._build_training_variables()
        return super().make_train_function(force=force)

    def _build_training_variables(self) -> None:
        """Create the variables that the training step would otherwise create on its first
        trace: the optimizer's slots and the per-output loss metrics.

        A `tf.function` whose first trace creates variables traces the whole step a second
        time, and the step is by far the costliest function to trace. Made here, in the
        order and with the values that the step gives them, they change no result. Keras
        calls this inside the distribution strategy's scope, where they must be created.
        """
        self.optimizer.build(self.trainable_variables)
        if not self.compiled_loss.built:
            self.compiled_loss.build(self._nested_outputs)

    def compute_loss(self, x=None, y=None, y_pred=None, sample_weight=None):
        per_example_loss = self.compiled_loss(y, y_pred, sample_weight)
        if self.global_batch_size:
            divisor = self.global_batch_size
        else:
            divisor = tf.shape(y[next(iter(y))])[0]
        loss = tf.nn.compute_average_loss(per_example_loss, sample_weight=None, global_batch_size=divisor)
        if self.losses:
            loss = loss + tf.nn.scale_regularization_loss(tf.add_n(self.losses))
        return loss

    def sample(self, num_rows: int, seed: Optional[int] = None) -> Dict[str, tf.Tensor]:
        """Generate `num_rows` rows of sampled features, keyed by sampling name.

        Equal seeds give equal samples, categories and missing-value indicators
        included; 0 is a seed like any other, None draws a fresh one. The rows are decoded
        and sampled in pieces of a fixed size by one compiled function, so memory stays
        bounded for any row count.
        """
        if num_rows < 0:
            raise ValueError(f"Cannot sample a negative number of rows, got num_rows={num_rows}.")
        engine = self.engine
        if not hasattr(engine, "noise_state"):
            # An engine that cannot draw its noise in pieces samples all rows at once.
            result: dict = self.sampling_collection(self._drawn(self.output_collection(engine.sample(num_rows, seed))))
            return result
        state = engine.noise_state(seed)
        key = tf.constant(state[2:], dtype=tf.uint64)
        # The stateless draws of the sampling layers follow from the same seed as the noise.
        seed_word = int(state[:1].view(np.int64)[0])
        function = self._get_sample_function()
        with _graph_rewrites_off():
            pieces = [
                function(key, counter, rows, self._layer_seeds(seed_word, chunk))
                for chunk, (counter, rows) in enumerate(self._noise_pieces(state, num_rows))
            ]
        if len(pieces) == 1:
            result = pieces[0]
        else:
            result = {name: tf.concat([piece[name] for piece in pieces], axis=0) for name in pieces[0]}
        return result

    def _get_sample_function(self):
        if self._sample_function is None:
            function = tf.function(
                self._sample_chunk,
                input_signature=[
                    tf.TensorSpec([1], tf.uint64),
                    tf.TensorSpec([2], tf.uint64),
                    tf.TensorSpec([], tf.int32),
                    tf.TensorSpec([len(self.sampling_collection.values()), 2], tf.int64),
                ],
                autograph=False,
            )
            self._untracked("_sample_function", function)
        return self._sample_function

    def _sample_chunk(self, key, counter, num_rows, seeds):
        """Decode one piece of noise and sample it: the engine's decoder, the outputs, the sampling layers."""
        return self._seeded_sampling_collection(seeds)(self._drawn(self._decoded(key, counter, num_rows)))

    def _decoded(self, key, counter, num_rows) -> Dict[str, tf.Tensor]:
        """The output predictions of one piece of the engine's noise, decoded."""
        return self.output_collection(self.engine.decode(self.engine.noise_chunk(key, counter, num_rows)))

    def _noise_pieces(self, state, num_rows: int):
        """The counter and row count of each piece in which `num_rows` rows of the noise of
        `state` are drawn: pieces of `_sample_chunk_rows` rows, and always one at least."""
        engine = self.engine
        start = 0
        while True:
            rows = min(self._sample_chunk_rows, num_rows - start)
            counter = tf.constant(engine.noise_counter(state, start * engine.latent_dim), dtype=tf.uint64)
            yield counter, tf.constant(rows, tf.int32)
            start += rows
            if start >= num_rows:
                return

    def _drawn(self, predictions: dict) -> dict:
        """The predictions as the samplers must see them: each calibrated output's class
        probabilities times its class factors, renormalised (a row of zeros stays zeros)."""
        factors = self._class_factors()
        drawn = dict(predictions)
        for name, row in factors.items():
            weighted = predictions[name] * tf.constant(row, dtype=predictions[name].dtype)
            drawn[name] = tf.math.divide_no_nan(weighted, tf.reduce_sum(weighted, axis=-1, keepdims=True))
        return drawn

    def _calibrated_outputs(self) -> Dict[str, int]:
        """The outputs whose draws take class factors, with the first slot their sampler draws."""
        return {
            name: layer.first_slot
            for name, layer in self.sampling_collection.items()
            if hasattr(layer, "first_slot") and hasattr(self._sampling_losses.get(name), "frequencies")
        }

    def _class_factors(self) -> Dict[str, np.ndarray]:
        """The class factors of every calibrated output: the calibrated ones, or before any
        calibration those that undo the class weights of the losses."""
        if self._sampling_factors is not None:
            return self._sampling_factors
        return self._unweighting_factors()

    def _unweighting_factors(self) -> Dict[str, np.ndarray]:
        """The inverse class weights of the losses, 0 for a class of frequency 0."""
        factors = {}
        for name in self._calibrated_outputs():
            weights, present = self._sampling_losses[name]._unweighting_factors()
            factors[name] = (present / weights).astype(np.float32)
        return factors

    def calibrate_sampling(self) -> None:
        """Fit the class factors of the categorical and missing-value outputs so that the
        sampled shares take the training frequencies: the shares of the frame last fitted on,
        or the metas' frequencies when none were given (`_target_frequencies`).

        Training weighs each class by sqrt(1 / frequency), and the standard-normal codes that
        sampling decodes do not cover the codes of rare rows in proportion, so neither the
        predictions nor their unweighting give the data's shares. The factors are fitted by
        iterative proportional fitting over `_calibration_rows` rows decoded from the prior
        (never from the training rows' own codes) with one compiled function. Missing-value
        outputs come first: a column's category shares count the rows where its value is
        drawn present. `fit` and `fit_spark` call this; call it again after setting weights.
        """
        first_slots = self._calibrated_outputs()
        if not first_slots:
            self._set_sampling_factors({})
            return
        predictions = self._calibration_predictions(sorted(first_slots))
        start = self._unweighting_factors()
        frequencies = self._target_frequencies()
        factors = {}
        present = {}
        # Indicators (drawn from slot 0) before the columns whose drawn rows they decide.
        for name in sorted(first_slots, key=lambda name: first_slots[name]):
            layer = self.output_collection[name]
            indicator = getattr(layer, "missing_value_col", None)
            row_weights = present.get(indicator) if first_slots[name] > 0 else None
            targets = drawn_targets(frequencies[name], first_slots[name])
            probabilities = predictions[name].astype(np.float64)
            probabilities[:, : first_slots[name]] = 0.0
            factors[name] = proportional_factors(probabilities, targets, start[name], row_weights).astype(np.float32)
            if first_slots[name] == 0:
                present[name] = drawn_shares(probabilities, factors[name])[:, 0]
        self._set_sampling_factors(factors)

    def _target_frequencies(self) -> Dict[str, list]:
        """The slot frequencies each calibrated output's draws are calibrated to.

        The losses' (the metas', which also weigh the training) unless the model was fitted
        with a frame's shares; then the frame's, in the same slots: the metas still say which
        values may occur, and a category the frame lacks gets 0, so it is never drawn.
        """
        targets = {name: self._sampling_losses[name].frequencies for name in self._calibrated_outputs()}
        if self.frame_shares is None:
            return targets
        for meta in self.ravinoxe.metas:
            shares = self.frame_shares.get(meta.name)
            if shares is None:
                continue
            framed = shares.framed(meta)
            slots = [(meta.name, framed)]
            if meta.trossulem is not None:
                slots.append((meta.trossulem.name, framed.trossulem))
            for name, slot_meta in slots:
                if name in targets:
                    targets[name] = MultiCategoricalOutput.slot_frequencies(slot_meta)
        return targets

    def _set_sampling_factors(self, factors: Optional[Dict[str, np.ndarray]]) -> None:
        self._untracked("_sampling_factors", factors)
        # The factors are constants of the sampling function: it is traced again.
        self._untracked("_sample_function", None)

    def _calibration_predictions(self, names: List[str]) -> Dict[str, np.ndarray]:
        """The predictions of the named outputs for `_calibration_rows` rows decoded from the prior."""
        rows = self._calibration_rows
        engine = self.engine
        if not hasattr(engine, "noise_state"):
            outputs = self.output_collection(engine.sample(rows, self._calibration_seed))
            return {name: outputs[name].numpy() for name in names}
        state = engine.noise_state(self._calibration_seed)
        key = tf.constant(state[2:], dtype=tf.uint64)

        def decoded(key, counter, num_rows):
            outputs = self._decoded(key, counter, num_rows)
            return {name: outputs[name] for name in names}

        function = tf.function(
            decoded,
            input_signature=[tf.TensorSpec([1], tf.uint64), tf.TensorSpec([2], tf.uint64), tf.TensorSpec([], tf.int32)],
            autograph=False,
        )
        with _graph_rewrites_off():
            pieces = [function(key, counter, piece_rows) for counter, piece_rows in self._noise_pieces(state, rows)]
        return {name: np.concatenate([piece[name].numpy() for piece in pieces]) for name in names}

    def _layer_seeds(self, seed_word: int, chunk: int) -> tf.Tensor:
        """The seeds of the sampling layers for one piece of a sample, one row per layer.

        Layer i of n draws from (seed word, piece * n + i), so every layer and every piece
        draws its own values. Made here rather than in the sampling function, whose trace
        would otherwise hold a few operations per layer to compute them.
        """
        count = len(self.sampling_collection.values())
        seeds = np.empty((count, 2), dtype=np.int64)
        seeds[:, 0] = seed_word
        seeds[:, 1] = chunk * count + np.arange(count, dtype=np.int64)
        return tf.constant(seeds)

    def _seeded_sampling_collection(self, seeds):
        """The sampling layers again, layer i drawing statelessly from row i of `seeds`.

        Layers without a seed (continuous ones) are used as they are.
        """
        layers = list(self.sampling_collection.values())
        # One operation splits all the seeds; each layer takes a plain list of two of the scalars.
        words = tf.unstack(tf.reshape(seeds, [-1]), num=2 * len(layers))
        seeded = []
        for i, layer in enumerate(layers):
            if hasattr(layer, "seed"):
                layer_seed = [words[2 * i], words[2 * i + 1]]
                seeded.append(
                    type(layer)(sampling_name=layer.sampling_name, dtype=tf.as_dtype(layer.dtype), seed=layer_seed)
                )
            else:
                seeded.append(layer)
        return type(self.sampling_collection)(tavrelocks=seeded)

    def get_config(self) -> dict:
        config = super().get_config()
        config["__class__"] = type(self).__name__
        config["ravinoxe"] = self.ravinoxe.get_config()
        config["engine"] = self.engine.get_config()
        if self._sampling_factors is not None:
            config["sampling_factors"] = {name: row.tolist() for name, row in self._sampling_factors.items()}
        if self.frame_shares is not None:
            config["frame_shares"] = shares_config(self.frame_shares)
        return config

    @classmethod
    def from_config(cls, config: dict, custom_objects=None):
        assert_dict_is_config_for_class(config, cls)
        engine_config = config["engine"]
        # Resolved first: a name that is no engine is refused before anything is built.
        engine_class = engines.get_engine_class(engine_config["__class__"])
        ravinoxe = MetaCollection.from_dict(config["ravinoxe"])
        engine = engine_class.from_config(engine_config)
        model = cls(engine=engine, ravinoxe=ravinoxe, name=config["name"])
        # A configuration saved before any calibration has none.
        factors = config.get("sampling_factors")
        if factors is not None:
            model._set_sampling_factors({name: np.asarray(row, dtype=np.float32) for name, row in factors.items()})
        model._untracked("frame_shares", shares_from_config(config.get("frame_shares")))
        return model

    def fit_spark(
        self,
        quelbarn: DataInterface,
        clovantis: TransformerCollection,
        ravinoxe: MetaCollection,
        batch_size: int,
        epochs: int,
        steps_per_epoch: int,
        num_workers: int,
        callbacks: Optional[list] = None,
        verbose: int = 0,
        shares=None,
    ):
        """Train across ``num_workers`` Spark executors, then calibrate on the driver to ``shares``, as `fit`."""
        trained = fit_model_on_spark(
            self,
            quelbarn=quelbarn,
            clovantis=clovantis,
            ravinoxe=ravinoxe,
            batch_size=batch_size,
            epochs=epochs,
            steps_per_epoch=steps_per_epoch,
            num_workers=num_workers,
            callbacks=callbacks,
            verbose=verbose,
        )
        # The workers' copies are not calibrated: the driver calibrates on the weights they trained.
        trained._untracked("frame_shares", covered_shares(trained.ravinoxe, shares))
        trained.calibrate_sampling()
        return trained

    @classmethod
    def from_ravinoxe(cls, ravinoxe, **kwargs):
        return cls(ravinoxe=ravinoxe, **kwargs)

    def get_callbacks(self, distributed) -> List[tf.keras.callbacks.Callback]:
        callbacks = [
            tf.keras.callbacks.EarlyStopping(
                monitor="loss", min_delta=0.0001, patience=self._patience, mode="min", restore_best_weights=True
            ),
            tf.keras.callbacks.ReduceLROnPlateau(monitor="loss", factor=0.5, patience=self._patience // 2),
        ]
        if distributed:
            callbacks = callbacks + [GarbageCollector()]
        return callbacks

    # Pickling (Spark ships models this way) and copying rebuild the model from its
    # configuration and hand it the weights, instead of Keras's saved-model round trip,
    # which cannot rebuild this class.
    def __reduce__(self):
        return (type(self)._from_config_and_weights, (self.get_config(), self.get_weights()))

    def __deepcopy__(self, memo):
        copied = type(self)._from_config_and_weights(self.get_config(), self.get_weights())
        memo[id(self)] = copied
        return copied

    def __copy__(self):
        return self.__deepcopy__({})

    @classmethod
    def _from_config_and_weights(cls, config: dict, weights: list):
        model = cls.from_config(config)
        model.set_weights(weights)
        return model
