// The job context of expressions: how the job stands so far.
#pragma once

#include <string>
#include <tuple>

#include "common/json_fields.h"

namespace quern::model {

struct JobContext {
    std::string Status;  // "success", "failure" or "cancelled"

    bool operator==(const JobContext&) const = default;

    static constexpr auto JSONFields() { return std::make_tuple(common::json::Field{"status", &JobContext::Status}); }
};

}  // namespace quern::model
