// Defaults for the run steps of a workflow or a job.
#pragma once

#include <string>
#include <tuple>

#include "common/json_fields.h"
#include "quern/model/node_decode.h"

namespace quern::model {

// Run-step defaults. The YAML and JSON tables map the same keys, shell and working-directory, to
// the same members.
struct RunDefaults {
    std::string Shell;
    std::string WorkingDirectory;

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"shell", &RunDefaults::Shell},
                               YAMLField{"working-directory", &RunDefaults::WorkingDirectory});
    }
    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"shell", &RunDefaults::Shell},
                               Field{"working-directory", &RunDefaults::WorkingDirectory});
    }
};

// Holds the run defaults under the key run in both formats, matching the defaults: run: nesting of
// a workflow or a job.
struct Defaults {
    RunDefaults Run;

    static constexpr auto YAMLFields() { return std::make_tuple(YAMLField{"run", &Defaults::Run}); }
    static constexpr auto JSONFields() { return std::make_tuple(common::json::Field{"run", &Defaults::Run}); }
};

}  // namespace quern::model
