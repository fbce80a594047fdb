"""The quantile transformer: a continuous column mapped through its quantiles onto a standard
normal (or uniform) score, and back.
"""
from typing import Dict, Optional, Sequence, Union

import numpy as np
import tensorflow as tf
import tensorflow_probability as tfp

from brevanta3.column_type import column_type_to_tf_type_map
from brevanta3.meta import AffineMeta
from brevanta3.transformer.transformer import Transformer
from brevanta3.utils import assert_dict_is_config_for_class


class QuantileTransformer(Transformer[AffineMeta]):
    """Map a continuous column onto a normal or uniform score through its quantiles.

    The quantiles are paired one to one with reference probabilities (evenly spaced from
    0 to 1 when built from a meta); values between two quantiles are placed by linear
    interpolation. Forward, a value repeated among the quantiles (a point mass) goes to
    the middle of its probability range; the probability is then kept ("uniform") or
    passed through the standard normal quantile function ("normal"), clamped at both
    ends. Inverse runs the chain backwards, moves the values onto the column's grid when
    it has one (`grid_step` and `grid_origin`, a duration's), and rounds for integer columns.

    Everything the mapping needs is made once, in the constructor.
    """

    def __init__(
        self,
        col: str,
        inverse,
        quantiles: np.ndarray,
        references: np.ndarray,
        dtype,
        output_distribution: str = "normal",
        sub_transformers: Optional[Sequence[Transformer]] = None,
        grid_step=None,
        grid_origin=None,
    ):
        self.grid_step = grid_step
        self.grid_origin = grid_origin
        super().__init__(col=col, dtype=dtype, inverse=inverse, sub_transformers=sub_transformers)
        self.quantiles = tf.convert_to_tensor(np.squeeze(quantiles.T))
        self.references = tf.convert_to_tensor(np.squeeze(references.T))
        if not tf.as_dtype(self.dtype).is_integer:
            self.quantiles = round_and_cast(self.quantiles, self.dtype)
            self.references = round_and_cast(self.references, self.dtype)
        for label, tensor in (("quantiles", self.quantiles), ("references", self.references)):
            # Two points at least: the mapping reads both ends and interpolates between them.
            if tensor.shape.rank != 1 or tensor.shape[0] < 2:
                raise ValueError(
                    f"QuantileTransformer of column '{col}' needs at least two {label} in one dimension, "
                    f"got {int(tf.size(tensor))} of shape {tuple(tensor.shape)} after squeezing."
                )
        if output_distribution not in ("normal", "uniform"):
            raise NotImplementedError(
                f"{output_distribution} not recognised. Only uniform and normal distributions are currently implemented."
            )
        self._output_distribution = output_distribution

        bounds = self.references if inverse else self.quantiles
        if bounds.dtype.is_integer:
            self.bounds_threshold = tf.constant(0, dtype=bounds.dtype)
        else:
            # A millionth of the span, not of a unit: a column of values near 1e-9 has
            # all of them within any fixed threshold of its ends.
            self.bounds_threshold = tf.constant(1e-06, dtype=bounds.dtype) * (bounds[-1] - bounds[0])

        if self._output_distribution == "normal":
            self.distribution = tfp.distributions.Normal(
                loc=tf.constant(0, dtype=self._engine_dtype), scale=tf.constant(1, dtype=self._engine_dtype)
            )
            self.output_clip_min = tf.constant(self.distribution.quantile(1e-06), dtype=self._engine_dtype)
            self.output_clip_max = tf.constant(self.distribution.quantile(0.999999), dtype=self._engine_dtype)
        else:
            self.distribution = tfp.distributions.Uniform(0, 1)
            self.output_clip_min = None
            self.output_clip_max = None

        self._integer_ends = None
        if self.inverse:
            self.image_min = self.references[0] + self.bounds_threshold
            self._integer_ends = self._integer_ends_of(np.squeeze(quantiles.T), self.dtype)
            self.image_max = self.references[-1] - self.bounds_threshold
            self._lines = (_SegmentLines(self.references, self.quantiles),)
        else:
            self.domain_min = self.quantiles[0] + self.bounds_threshold
            self.domain_max = self.quantiles[-1] - self.bounds_threshold
            self._lines = (
                _SegmentLines(self.quantiles, self.references),
                _SegmentLines(-self.quantiles[::-1], -self.references[::-1]),
            )

    @staticmethod
    def _integer_ends_of(quantiles: np.ndarray, dtype):
        """The first and last quantile as values of an integer column dtype, or None for a float one.

        Far from zero the float quantiles are coarser than the integers (above 2**53), and
        the float end may lie beyond what the dtype holds (2**63 for 2**63 - 1); the ends
        are rounded and capped exactly here, so that results stay between them.
        """
        integer_dtype = tf.as_dtype(dtype)
        if not integer_dtype.is_integer:
            return None
        ends = []
        for end in (quantiles[0], quantiles[-1]):
            value = int(np.round(end)) if np.isfinite(end) else (integer_dtype.min if end < 0 else integer_dtype.max)
            ends.append(tf.constant(min(max(value, integer_dtype.min), integer_dtype.max), dtype=integer_dtype))
        return ends[0], ends[1]

    @property
    def columns(self) -> Sequence[str]:
        return [self._col]

    @property
    def features(self) -> Sequence[str]:
        return [self._col]

    @tf.autograph.experimental.do_not_convert
    def call(self, xs: dict, *args, **kwargs) -> Dict[str, tf.Tensor]:
        if not self.inverse:
            xs = {name: xs[name] for name in self.columns}
            x = round_and_cast(xs[self._col], self.quantiles.dtype)
            xs_clipped = tf.clip_by_value(x, clip_value_min=self.domain_min, clip_value_max=self.domain_max)
            ys_interpolated = self._interpolate(xs_clipped)
            ys_unclipped = self._unclip(
                ys_interpolated, lower_mask=x <= self.domain_min, upper_mask=x >= self.domain_max
            )
            z_output = self._map_distribution(ys_unclipped)
            xs.update({self._col: z_output})
        else:
            xs = {name: xs[name] for name in self.features}
            ys_clipped = self._map_distribution(xs[self._col])
            xs_interpolated = self._interpolate(ys_clipped)
            xs_unclipped = self._unclip(
                xs_interpolated, lower_mask=ys_clipped <= self.image_min, upper_mask=ys_clipped >= self.image_max
            )
            if self.grid_step is not None:
                xs_unclipped = snap_to_grid(xs_unclipped, self.grid_step, self.grid_origin)
            values = round_and_cast(xs_unclipped, self.dtype)
            if self._integer_ends is not None:
                values = tf.clip_by_value(values, *self._integer_ends)
            xs.update({self._col: values})
        return xs

    def _interpolate(self, x: tf.Tensor) -> tf.Tensor:
        # The segment lines are those that `interp_1d_tf` computes per element, made once:
        # the same values, with a third of the operations per batch.
        if not self.inverse:
            upward_lines, downward_lines = self._lines
            # Interpolating from both sides and averaging sends a value repeated among the
            # quantiles to the middle of its run of references.
            upward = upward_lines.interpolate(x)
            downward = downward_lines.interpolate(-x)
            interpolated = 0.5 * (upward - downward)
            return tf.cast(interpolated, self.references.dtype)
        interpolated = self._lines[0].interpolate(x)
        return round_and_cast(interpolated, self.quantiles.dtype)

    def _unclip(self, x: tf.Tensor, lower_mask: tf.Tensor, upper_mask: tf.Tensor) -> tf.Tensor:
        if not self.inverse:
            lower_bound, upper_bound = self.references[0], self.references[-1]
        else:
            lower_bound, upper_bound = self.quantiles[0], self.quantiles[-1]
        x_lower = tf.where(lower_mask, lower_bound, x)
        x_upper_and_lower = tf.where(upper_mask, upper_bound, x_lower)
        return x_upper_and_lower

    def _map_distribution(self, x: tf.Tensor) -> tf.Tensor:
        if not self.inverse:
            if self._output_distribution == "uniform":
                return tf.cast(x, self._engine_dtype)
            xs = self.distribution.quantile(tf.cast(x, self._engine_dtype))
            xs_clipped = tf.clip_by_value(
                tf.cast(xs, dtype=self._engine_dtype),
                clip_value_min=self.output_clip_min,
                clip_value_max=self.output_clip_max,
            )
            return xs_clipped
        if self._output_distribution == "uniform":
            return tf.cast(x, dtype=self.references.dtype)
        probabilities = self.distribution.cdf(tf.cast(x, self._engine_dtype))
        return tf.clip_by_value(tf.cast(probabilities, self.references.dtype), self.image_min, self.image_max)

    def get_config(self) -> dict:
        d = super().get_config()
        d.update(
            {
                "grid_step": self.grid_step,
                "grid_origin": self.grid_origin,
                "quantiles": self.quantiles.numpy(),
                "references": self.references.numpy(),
                "output_distribution": self._output_distribution,
            }
        )
        return d

    @classmethod
    def from_dict(cls, d: dict, inverse) -> "QuantileTransformer":
        assert_dict_is_config_for_class(d, cls)
        sub_transformers = cls._get_sub_transformers(d["sub_transformers"], inverse)
        return QuantileTransformer(
            col=d["col"],
            dtype=d["dtype"],
            inverse=inverse,
            quantiles=d["quantiles"],
            references=d["references"],
            output_distribution=d["output_distribution"],
            sub_transformers=sub_transformers,
            grid_step=d.get("grid_step"),
            grid_origin=d.get("grid_origin"),
        )

    @classmethod
    def from_meta(cls, meta: AffineMeta, inverse, output_distribution: str = "normal") -> "QuantileTransformer":
        col = meta.name
        dtype = column_type_to_tf_type_map[meta.observed_dtype]
        quantiles = np.array(meta.quantiles)
        references = np.linspace(0, 1, len(quantiles))
        return cls(
            col=col,
            dtype=dtype,
            inverse=inverse,
            quantiles=quantiles,
            references=references,
            output_distribution=output_distribution,
            grid_step=meta.grid_step,
            grid_origin=meta.grid_origin,
        )


def interp_1d_tf(x: tf.Tensor, xp: tf.Tensor, yp: tf.Tensor) -> tf.Tensor:
    """Piecewise-linear interpolation of the points (xp, yp) at x, in float64.

    `xp` must be non-decreasing. Below xp[0] the result is yp[0]; above xp[-1] the last
    segment is extended. Within a run of equal points the run's first value is taken at
    the point itself. Equal neighbours never raise: their slope is taken as 0.
    """
    yp = tf.cast(yp, tf.float64)
    n = tf.shape(xp)[0]
    upper_idx = tf.minimum(tf.searchsorted(xp, tf.cast(x, xp.dtype), side="left", out_type=tf.int32), n - 1)
    lower_idx = tf.maximum(upper_idx - 1, tf.constant(0, dtype=tf.int32))
    lower_xs = tf.cast(tf.gather(xp, lower_idx), tf.float64)
    upper_xs = tf.cast(tf.gather(xp, upper_idx), tf.float64)
    lower_ys = tf.gather(yp, lower_idx)
    upper_ys = tf.gather(yp, upper_idx)
    # The quotient is not finite where the two points are equal; it is discarded there.
    grads = tf.where(
        tf.equal(upper_xs, lower_xs),
        tf.constant(0, dtype=tf.float64),
        (upper_ys - lower_ys) / (upper_xs - lower_xs),
    )
    intercepts = upper_ys - grads * upper_xs
    interpolated = grads * tf.cast(x, tf.float64) + intercepts
    return interpolated


class _SegmentLines:
    """The line of every segment of the points (xp, yp), as `interp_1d_tf` derives it.

    Segment u runs from point max(u - 1, 0) to point u, so segment 0 is the constant
    continuation below the first point and the last segment is extended above the last.
    """

    def __init__(self, xp: tf.Tensor, yp: tf.Tensor):
        self.xp = xp
        upper_idx = tf.range(tf.shape(xp)[0], dtype=tf.int32)
        lower_idx = tf.maximum(upper_idx - 1, 0)
        yp = tf.cast(yp, tf.float64)
        lower_xs = tf.cast(tf.gather(xp, lower_idx), tf.float64)
        upper_xs = tf.cast(tf.gather(xp, upper_idx), tf.float64)
        lower_ys = tf.gather(yp, lower_idx)
        upper_ys = tf.gather(yp, upper_idx)
        self.grads = tf.where(
            tf.equal(upper_xs, lower_xs),
            tf.constant(0, dtype=tf.float64),
            (upper_ys - lower_ys) / (upper_xs - lower_xs),
        )
        self.intercepts = upper_ys - self.grads * upper_xs

    def interpolate(self, x: tf.Tensor) -> tf.Tensor:
        n = tf.shape(self.xp)[0]
        upper_idx = tf.minimum(tf.searchsorted(self.xp, tf.cast(x, self.xp.dtype), side="left", out_type=tf.int32), n - 1)
        return tf.gather(self.grads, upper_idx) * tf.cast(x, tf.float64) + tf.gather(self.intercepts, upper_idx)


def snap_to_grid(values: tf.Tensor, step: float, origin: float) -> tf.Tensor:
    """``values`` moved to the nearest point of the grid ``origin + k * step``, in float64."""
    origin = tf.constant(origin, tf.float64)
    step = tf.constant(step, tf.float64)
    return origin + tf.round((tf.cast(values, tf.float64) - origin) / step) * step


def round_and_cast(x: tf.Tensor, dtype: Union[str, tf.DType]) -> tf.Tensor:
    """Cast `x` to `dtype`, rounding first (half to even) when `dtype` is an integer type.

    A plain cast truncates: float32 1.1, 1.8 and 2.2 cast to int32 give 1, 1 and 2, while
    this function gives 1, 2 and 2. Floats beyond the integer type's range give its
    nearest end instead of wrapping round to the other one.
    """
    target = tf.dtypes.as_dtype(dtype)
    if target.is_integer:
        x = tf.round(x)
        if x.dtype.is_floating:
            low, high = _integer_range_in_float(x.dtype, target)
            x = tf.clip_by_value(x, low, high)
    return tf.cast(x, dtype=dtype)


def _integer_range_in_float(float_dtype: tf.DType, integer_dtype: tf.DType):
    """The smallest and largest values of `float_dtype` that `integer_dtype` holds.

    The ends of a 64-bit integer type round to a float beyond them (2**63 - 1 to 2**63),
    which the cast would wrap; the float just inside is taken instead.
    """
    float_type = float_dtype.as_numpy_dtype
    ends = []
    for end in (integer_dtype.min, integer_dtype.max):
        value = float_type(end)
        if not np.isfinite(value):
            # Every finite value of a narrow float fits; its own end bounds it.
            value = float_type(np.finfo(float_type).min if end < 0 else np.finfo(float_type).max)
        elif (end < 0 and int(value) < end) or (end > 0 and int(value) > end):
            value = np.nextafter(value, float_type(0))
        ends.append(value)
    return ends[0], ends[1]
