"""Speed of the deep table model beside the same network written in plain Keras.

On a table of 100,000 rows and 20 mixed columns (numbers, integers, categories, booleans,
timestamps, missing values, a constant), both networks train on the same transformed
batches of 1,024 rows and generate rows:

- training: steps per second of the deep table model's `fit` and of a plain Keras model
  with the same inputs, layer sizes, latent sampling and outputs, trained by a standard
  `compile`/`fit` (categorical cross entropy and mean squared error);
- generation: rows per second of `DeepTableModel.sample` (decoder, outputs and the
  categorical draws) and of the plain decoder's `predict` on standard-normal noise (no
  draws at all, so the comparison favours the baseline).

Run: PYTHONPATH=build/dev-site python benchmarks/bench_network.py [--rows N] [--sample-rows N]
"""
import argparse
import os
import time

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import tensorflow as tf  # noqa: E402

from brevanta3.layer.engines import HighDimEngine  # noqa: E402
from brevanta3.meta import MetaCollection  # noqa: E402
from brevanta3.model import DeepTableModel  # noqa: E402
from brevanta3.quelbarn.quelbarns.tivrosk import PandasDataInterface  # noqa: E402
from brevanta3.transformer import TransformerCollection  # noqa: E402

BATCH = 1024


def make_frame(rows: int) -> pd.DataFrame:
    rng = np.random.default_rng(0)
    frame = {}
    for i in range(5):
        values = rng.normal(10.0 * i, 1.0 + i, rows)
        if i < 2:
            values[rng.random(rows) < 0.1] = np.nan
        frame[f"number_{i}"] = values
    for i in range(3):
        frame[f"count_{i}"] = rng.integers(0, 10_000, rows)
    for i, size in enumerate([3, 5, 8, 12, 20]):
        frame[f"category_{i}"] = rng.choice([f"c{j}" for j in range(size)], rows)
    for i in range(3):
        frame[f"flag_{i}"] = rng.random(rows) < 0.3 + 0.2 * i
    for i in range(2):
        frame[f"when_{i}"] = pd.to_datetime(rng.integers(1_500_000_000, 1_700_000_000, rows), unit="s")
    frame["amount"] = np.round(rng.gamma(2.0, 50.0, rows), 2)
    frame["constant"] = "same"
    df = pd.DataFrame(frame)
    assert df.shape[1] == 20
    return df


class Reparameterise(tf.keras.layers.Layer):
    """The latent draw and its KL loss, as a plain Keras layer."""

    def call(self, inputs):
        z_mean, z_log_var = inputs
        kl = -0.5 * tf.reduce_mean(z_log_var - tf.square(z_mean) - tf.exp(z_log_var) + 1)
        self.add_loss(kl)
        return z_mean + tf.exp(0.5 * z_log_var) * tf.random.normal(tf.shape(z_mean))


def residual_network(x, config):
    """The engine's residual network with plain Keras layers: the same units, layers and widths."""
    widths = config["units"] if isinstance(config["units"], list) else [config["units"]] * config["num_blocks"]
    for width in widths:
        hidden = x
        for _ in range(config["n_layers"]):
            if config["batch_norm"]:
                hidden = tf.keras.layers.BatchNormalization()(hidden)
            hidden = tf.keras.layers.Dense(width, activation=config["activation"], use_bias=not config["batch_norm"])(hidden)
        shortcut = x if x.shape[-1] == width else tf.keras.layers.Dense(width, use_bias=False)(x)
        x = tf.keras.layers.Add()([shortcut, hidden])
    return x


def plain_keras(model: DeepTableModel):
    """The same network as `model`: inputs, engine sizes, outputs; standard losses."""
    engine_config = model.engine.get_config()
    inputs = {name: tf.keras.Input(shape=tensor.shape[1:], name=name) for name, tensor in zip(model.input_names, model.inputs)}
    x = tf.keras.layers.Concatenate(axis=1)(list(inputs.values()))
    x = residual_network(x, engine_config["encoder_kwargs"])
    latent = engine_config["latent_dim"]
    z = Reparameterise()([tf.keras.layers.Dense(latent)(x), tf.keras.layers.Dense(latent)(x)])
    decoder_input = tf.keras.Input(shape=(latent,))
    decoded = residual_network(decoder_input, engine_config["decoder_kwargs"])
    heads, losses = {}, {}
    for name, layer in model.output_collection.items():
        units = model.get_layer(layer.name).output.shape[-1]
        categorical = units > 1
        heads[name] = tf.keras.layers.Dense(units, activation="softmax" if categorical else None, name=name)(decoded)
        losses[name] = "categorical_crossentropy" if categorical else "mse"
    decoder = tf.keras.Model(decoder_input, heads)
    network = tf.keras.Model(inputs, decoder(z))
    network.compile(optimizer=tf.keras.optimizers.Adam(0.001, clipnorm=1.0), loss=losses)
    return network, decoder


def best_rates(runs, count: int, rounds: int):
    """The best rate (count per second) of each run over `rounds` interleaved rounds.

    The machine is shared: interleaving puts both runs under the same load, and the best
    round is the one least disturbed by it.
    """
    for run in runs:
        run()  # traces
    best = [0.0] * len(runs)
    for _ in range(rounds):
        for i, run in enumerate(runs):
            start = time.perf_counter()
            run()
            best[i] = max(best[i], count / (time.perf_counter() - start))
    return best


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--steps", type=int, default=60)
    parser.add_argument("--sample-rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    df = make_frame(args.rows)
    quelbarn = PandasDataInterface(df)
    metas = MetaCollection.from_quelbarn(quelbarn)
    forward = TransformerCollection.from_ravinoxe(metas)
    batches = args.rows // BATCH
    # Both networks read the same transformed batches from memory, so the figures are those
    # of the networks, not of the input pipeline.
    features = quelbarn.get_tf_dataset(metas, BATCH).map(forward).take(batches).cache()
    list(features)
    model = DeepTableModel(ravinoxe=metas, engine=HighDimEngine())
    network, decoder = plain_keras(model)
    targets = list(model.output_collection)
    pairs = features.map(lambda batch: (batch, {name: batch[name] for name in targets}))
    ours = features.repeat().prefetch(2)
    theirs = pairs.repeat().prefetch(2)

    print(f"table: {args.rows} rows, {df.shape[1]} columns, {len(model.input_names)} inputs, "
          f"{len(targets)} outputs, {model.count_params()} weights (plain Keras: {network.count_params()})")
    model_rate, plain_rate = best_rates(
        [
            lambda: model.fit(ours, epochs=1, steps_per_epoch=args.steps, verbose=0),
            lambda: network.fit(theirs, epochs=1, steps_per_epoch=args.steps, verbose=0),
        ],
        args.steps,
        args.rounds,
    )
    print(f"training, batch {BATCH}, best of {args.rounds}: deep table model {model_rate:8.1f} steps/s, plain Keras {plain_rate:8.1f} steps/s, "
          f"step-time ratio {plain_rate / model_rate:.2f}")

    samples = model.sample(args.sample_rows, 1)
    assert all(values.shape[0] == args.sample_rows for values in samples.values())
    latent = model.engine.latent_dim
    model_rows, plain_rows = best_rates(
        [
            lambda: model.sample(args.sample_rows, 1),
            lambda: decoder.predict(tf.random.normal([args.sample_rows, latent]), batch_size=65536, verbose=0),
        ],
        args.sample_rows,
        args.rounds,
    )
    print(f"generation, best of {args.rounds}: deep table model {model_rows:,.0f} rows/s (with draws), plain Keras predict "
          f"{plain_rows:,.0f} rows/s (probabilities only), ratio {plain_rows / model_rows:.2f}")


if __name__ == "__main__":
    main()
