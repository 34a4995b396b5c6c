// A job's matrix strategy.
#pragma once

#include <string>
#include <tuple>

#include "common/yaml_node.h"
#include "quern/model/node_decode.h"

namespace quern::model {

struct Strategy {
    std::string FailFastString;
    std::string MaxParallelString;
    common::yaml::Node RawMatrix;

    // 4 when unset; the text as a decimal integer, else 0 after logging
    // "failed to parse 'max-parallel' option: %v" at error level.
    int GetMaxParallel() const;
    // true when unset; the text as a boolean (1, t, T, TRUE, true, True and
    // their false forms), else false after logging "failed to parse
    // 'fail-fast' option: %v" at error level.
    bool GetFailFast() const;

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"fail-fast", &Strategy::FailFastString},
                               YAMLField{"max-parallel", &Strategy::MaxParallelString},
                               YAMLField{"matrix", &Strategy::RawMatrix});
    }
};

}  // namespace quern::model
