// The values of a strategy matrix (any YAML value): structural equality and
// the "%v" text that logs show.
#pragma once

#include <map>
#include <string>

#include "common/yaml_node.h"

namespace quern::model {

// One combination of a matrix: a value for each key.
using MatrixCombination = std::map<std::string, common::yaml::Node>;

// Structural equality: scalars of the same resolved type with the same value
// (0x10 equals 16; 1 and 1.0, or 1 and "1", never equal), sequences item by
// item, mappings key by key in any order. Positions and styles do not count.
bool DeepEqual(const common::yaml::Node& a, const common::yaml::Node& b);

// "linux", "[1 2]", "map[os:linux v:1]".
std::string FormatValue(const common::yaml::Node& value);
std::string FormatValue(const MatrixCombination& combination);

}  // namespace quern::model
