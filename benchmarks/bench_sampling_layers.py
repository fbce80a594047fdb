"""Draw sampled features from output-layer predictions and print rows per second.

A collection of sampling layers over a table of mixed columns (categorical columns of
various widths, some with missing-value indicators, and continuous columns) runs in one
compiled function, as the deep table model's sampling stage runs it. The baseline is the
same draws written directly with `tf.random.categorical` and `tf.squeeze`, without the
layers, in the same process; the two are timed in turns and each keeps its best round.

    python benchmarks/bench_sampling_layers.py [--rows N] [--columns N] [--repeats N] [--rounds N]
"""
import argparse
import time

import numpy as np
import tensorflow as tf

from brevanta3.layer.tavrelocks import (
    ContinuousSampling,
    MissingValueSampling,
    MultiCategoricalSampling,
    SamplingLayerCollection,
)


def table(columns, rows, rng):
    """Layers and predictions: a third categorical (with an indicator), the rest continuous."""
    layers, predictions = [], {}
    for i in range(columns):
        if i % 3 == 0:
            width = int(rng.integers(3, 30))
            layers += [MultiCategoricalSampling(f"c{i}"), MissingValueSampling(f"c{i}_missing_values")]
            predictions[f"c{i}"] = tf.nn.softmax(tf.random.normal([rows, width]))
            predictions[f"c{i}_missing_values"] = tf.nn.softmax(tf.random.normal([rows, 2]))
        else:
            layers.append(ContinuousSampling(f"x{i}"))
            predictions[f"x{i}"] = tf.random.normal([rows, 1])
    return SamplingLayerCollection(layers), predictions


def baseline(predictions):
    out = {}
    for name, p in predictions.items():
        if name.endswith("_missing_values"):
            out[name] = tf.squeeze(tf.random.categorical(tf.math.log(p), 1, dtype=tf.int32), -1)
        elif name.startswith("c"):
            out[name] = tf.squeeze(tf.random.categorical(tf.math.log(p[:, 1:]), 1, dtype=tf.int32), -1) + 1
        else:
            out[name] = tf.squeeze(p, -1)
    return out


def rows_per_second(function, predictions, rows, repeats):
    function(predictions)  # trace and warm up
    start = time.perf_counter()
    for _ in range(repeats):
        result = function(predictions)
    [tensor.numpy() for tensor in result.values()]
    return rows * repeats / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--columns", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    collection, predictions = table(args.columns, args.rows, np.random.default_rng(0))
    functions = {"layers": tf.function(lambda p: collection(p)), "plain": tf.function(baseline)}
    best = {name: 0.0 for name in functions}
    # Alternate the two and keep each one's best round: the machine is shared and noisy.
    for _ in range(args.rounds):
        for name, function in functions.items():
            best[name] = max(best[name], rows_per_second(function, predictions, args.rows, args.repeats))
    layers, plain = best["layers"], best["plain"]
    print(f"{args.rows} rows, {args.columns} columns, {len(collection)} sampling layers")
    print(f"sampling layers: {layers:12,.0f} rows/s")
    print(f"plain TF draws:  {plain:12,.0f} rows/s   (layers / plain: {layers / plain:.2f})")


if __name__ == "__main__":
    main()
