// Whether a part of a workflow holds an expression to evaluate.
#pragma once

#include "common/yaml_node.h"

namespace quern::model {

// Whether a scalar of node, at any depth, holds "${{".
bool ContainsExpression(const common::yaml::Node& node);

}  // namespace quern::model
