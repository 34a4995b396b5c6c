// Everything the service knows, shared by its routes: the settings it was
// started with and that the admin API changes, the credentials, the runners,
// the recorded requests and the injected faults.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/json_fields.h"
#include "devservice/fault_table.h"
#include "devservice/request_log.h"
#include "devservice/runner_store.h"
#include "devservice/token_store.h"

namespace skerrow::devservice {

// A runner group of the runner-admin flow; the classic flow shows the same
// groups as agent pools.
struct RunnerGroup {
    std::int64_t Id = 0;
    std::string Name;
    bool IsDefault = false;
    bool IsHosted = false;

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"id", &RunnerGroup::Id}, Field{"name", &RunnerGroup::Name},
                               Field{"default", &RunnerGroup::IsDefault}, Field{"is_hosted", &RunnerGroup::IsHosted});
    }
};

struct ServiceConfig {
    bool UseV2Flow = false;  // what runner-registration answers: runner-admin flow or classic
    std::vector<RunnerGroup> RunnerGroups{
        RunnerGroup{.Id = 1, .Name = "Default", .IsDefault = true, .IsHosted = false}};

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"use_v2_flow", &ServiceConfig::UseV2Flow},
                               Field{"runner_groups", &ServiceConfig::RunnerGroups});
    }
};

struct ServiceOptions {
    std::vector<std::string> personalAccessTokens{"devservice-pat"};
    std::vector<std::string> registrationTokens;  // good for every scope, never expire
    bool useV2Flow = false;
};

class ServiceState {
public:
    explicit ServiceState(const ServiceOptions& options);

    ServiceConfig Config() const;
    void SetConfig(ServiceConfig config);

    TokenStore tokens;
    RunnerStore runners;
    RequestLog requests;
    FaultTable faults;

private:
    mutable std::mutex mu_;
    ServiceConfig config_;  // guarded by mu_
};

}  // namespace skerrow::devservice
