"""Configuration records: training (`TrainConfig`) and the synthesizer's options (`SynthesizerConfig`)."""
import copy
from typing import Any, Dict, List, Optional

from pydantic.v1 import BaseModel, Field

__all__ = ["TrainConfig", "SynthesizerConfig"]


class TrainConfig(BaseModel):
    """How a synthesizer infers metas and assigns columns to models.

    The override getters hand out deep copies: the model factory consumes the
    dictionaries it is given, and the caller's lists must survive repeated builds.
    """

    meta_overrides: Optional[List[Dict[str, Any]]] = Field(
        None, description='Meta overrides, each {"name": column, "type": meta class name, ...}.'
    )
    model_overrides: Optional[List[Dict[str, Any]]] = Field(
        None, description='Model overrides, each {"columns": [...], "type": model class name, ...}.'
    )
    num_quantiles: int = Field(100, gt=0, description="Number of quantiles computed for continuous columns.")
    min_num_unique: int = Field(
        10, ge=0, description="Numeric columns with fewer unique values than this are treated as categorical."
    )
    max_deep_categories: int = Field(
        10, ge=0, description="Categorical columns with more categories than this may go to a sampling model."
    )
    category_threshold_multiplier: float = Field(
        2.5, gt=0, description="Scales the category count above which a column leaves the deep model."
    )

    class Config:
        extra = "forbid"
        validate_assignment = True

    def get_meta_overrides(self) -> Optional[List[Dict[str, Any]]]:
        return copy.deepcopy(self.meta_overrides)

    def get_model_overrides(self) -> Optional[List[Dict[str, Any]]]:
        return copy.deepcopy(self.model_overrides)


class SynthesizerConfig(BaseModel):
    """Options grouped by stage; ``train`` holds the keyword arguments of training, masks among them."""

    train: Dict[str, Any] = Field(default_factory=dict, description="Keyword arguments of the training stage.")

    class Config:
        extra = "forbid"

    def get_train_kwargs(self) -> Dict[str, Any]:
        # Copies, so that consumers that pop keys never touch the caller's dictionaries.
        return copy.deepcopy(self.train)
