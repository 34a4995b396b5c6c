// What the evaluators need of a step: its github context and environment.
#pragma once

#include <map>
#include <string>

#include "common/context.h"
#include "quern/model/github_context.h"

namespace quern::runner {

class step {
public:
    virtual ~step() = default;
    virtual model::GithubContext getGithubContext(const common::Context& ctx) = 0;
    virtual std::map<std::string, std::string>& getEnv() = 0;
};

}  // namespace quern::runner
