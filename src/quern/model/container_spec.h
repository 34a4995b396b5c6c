// A container a job asks for: its job container or a service container.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/json_fields.h"
#include "quern/model/node_decode.h"

namespace quern::model {

// Decoded from a workflow through YAMLFields and written or read as JSON through JSONFields. Both
// tables map the same key names to the same members; only the JSON table adds Reuse.
struct ContainerSpec {
    std::string Image;
    std::map<std::string, std::string> Env;
    std::vector<std::string> Ports;
    std::vector<std::string> Volumes;
    // Options, Entrypoint and Args are each a single string, unlike Ports and Volumes, which are
    // lists.
    std::string Options;
    std::map<std::string, std::string> Credentials;
    std::string Entrypoint;
    std::string Args;
    std::string Name;
    // Reuse keeps its default of false when decoded from YAML, since YAMLFields has no entry for
    // it.
    bool Reuse = false;  // not a workflow key

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"image", &ContainerSpec::Image}, YAMLField{"env", &ContainerSpec::Env},
                               YAMLField{"ports", &ContainerSpec::Ports}, YAMLField{"volumes", &ContainerSpec::Volumes},
                               YAMLField{"options", &ContainerSpec::Options},
                               YAMLField{"credentials", &ContainerSpec::Credentials},
                               YAMLField{"entrypoint", &ContainerSpec::Entrypoint},
                               YAMLField{"args", &ContainerSpec::Args}, YAMLField{"name", &ContainerSpec::Name});
    }
    // The same keys as JSON, and "reuse".
    static constexpr auto JSONFields() {
        using common::json::Field;
        // The field names match the YAML keys one for one; a member added to only one table is
        // left out of the other form.
        return std::make_tuple(Field{"image", &ContainerSpec::Image}, Field{"env", &ContainerSpec::Env},
                               Field{"ports", &ContainerSpec::Ports}, Field{"volumes", &ContainerSpec::Volumes},
                               Field{"options", &ContainerSpec::Options},
                               Field{"credentials", &ContainerSpec::Credentials},
                               Field{"entrypoint", &ContainerSpec::Entrypoint}, Field{"args", &ContainerSpec::Args},
                               Field{"name", &ContainerSpec::Name}, Field{"reuse", &ContainerSpec::Reuse});
    }
};

}  // namespace quern::model
