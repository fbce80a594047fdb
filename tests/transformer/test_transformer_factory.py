"""The transformer factory's choice of transformers per meta."""
import pytest

from brevanta3.column_type import ColumnType
from brevanta3.meta import Meta
from brevanta3.transformer import TransformerFactory
from brevanta3.transformer.transformers import (
    BooleanTransformer,
    CategoricalTransformer,
    ConstantTransformer,
    DatetimeTransformer,
    MissingValueTransformer,
    PassThroughTransformer,
    QuantileTransformer,
)


def kinds(transformers):
    return [type(t) for t in transformers]


@pytest.mark.parametrize("inverse", [False, True])
@pytest.mark.parametrize(
    "intervals, missing, expected",
    [
        (None, False, [QuantileTransformer]),
        ([1], False, [PassThroughTransformer]),
        ([2, 3], False, [QuantileTransformer]),
        ([1], True, [QuantileTransformer, MissingValueTransformer]),
        ([2, 3], True, [QuantileTransformer, MissingValueTransformer]),
        (None, True, [QuantileTransformer, MissingValueTransformer]),
    ],
)
def test_affine_rows(make, inverse, intervals, missing, expected):
    meta = make.affine(
        "x", ColumnType.LONG, intervals=intervals, trossulem=make.missing("x_missing_values") if missing else None
    )
    transformers = TransformerFactory("normal").get_transformer(meta, inverse)
    assert kinds(transformers) == expected
    expected_direction = False if expected == [PassThroughTransformer] else inverse
    assert all(t.inverse == expected_direction for t in transformers)


@pytest.mark.parametrize("distribution", ["normal", "uniform"])
def test_the_missing_value_transformer_draws_from_the_quantile_distribution(make, distribution):
    meta = make.affine("x", trossulem=make.missing("x_missing_values"))
    quantile, missing = TransformerFactory(distribution).get_transformer(meta, False)
    assert missing.sampling_distribution is quantile.distribution
    assert quantile._output_distribution == distribution


@pytest.mark.parametrize(
    "build, expected",
    [
        (lambda make: make.missing("m", 2), CategoricalTransformer),
        (lambda make: make.categorical("c", ["a", "b"]), CategoricalTransformer),
        (lambda make: make.boolean("b"), BooleanTransformer),
        (lambda make: make.constant("k", "z"), ConstantTransformer),
        (lambda make: make.datetime("t"), DatetimeTransformer),
    ],
)
def test_other_rows_serve_any_distribution_name(make, build, expected):
    assert kinds(TransformerFactory("lognormal").get_transformer(build(make), True)) == [expected]


def test_an_unknown_distribution_fails_at_the_first_quantile_transformer(make):
    factory = TransformerFactory("lognormal")
    assert kinds(factory.get_transformer(make.affine("id", ColumnType.LONG, intervals=[1]), False)) == [
        PassThroughTransformer
    ]
    with pytest.raises(NotImplementedError, match="^lognormal not recognised"):
        factory.get_transformer(make.affine("x"), False)


def test_the_distribution_is_read_at_each_call(make):
    factory = TransformerFactory("normal")
    factory.quantile_distribution = "uniform"
    assert factory.get_transformer(make.affine("x"), False)[0]._output_distribution == "uniform"


def test_unrecognised_metas():
    class OtherMeta(Meta):
        pass

    with pytest.raises(NotImplementedError, match="^Unrecognized meta type OtherMeta$"):
        TransformerFactory("normal").get_transformer(object.__new__(OtherMeta), False)
    with pytest.raises(NotImplementedError, match="^Unrecognized meta type int$"):
        TransformerFactory("normal").get_transformer(1, False)


@pytest.mark.parametrize("value", [None, 1])
def test_the_distribution_must_be_a_str(value):
    with pytest.raises(TypeError, match="Argument 'quantile_distribution' has incorrect type"):
        TransformerFactory(value)


def test_calls_build_new_objects(make):
    factory, meta = TransformerFactory("normal"), make.categorical("c", ["a", "b"])
    first, second = factory.get_transformer(meta, False), factory.get_transformer(meta, False)
    assert first is not second and first[0] is not second[0]
