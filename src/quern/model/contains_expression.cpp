/*
 * Recursively checks a YAML node's scalar value and all its children for the "${{" expression
 * opener.
 */
#include "quern/model/contains_expression.h"

#include <algorithm>

namespace quern::model {

bool ContainsExpression(const common::yaml::Node& node) {
    if (node.Value.find("${{") != std::string::npos) return true;
    return std::ranges::any_of(node.Children, ContainsExpression);
}

}  // namespace quern::model
