// The classic resources of the tenant: each has a GUID (protocol/service_calls.h)
// by which the runner finds it in the connection data, and a route template
// from which the runner builds its URLs. Routes of these resources are built
// from the same templates, so what the service serves is what it announces.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fields.h"

namespace skerrow::devservice {

struct ServiceDefinition {
    std::string ServiceType;  // the area
    std::string Identifier;   // the resource GUID
    std::string DisplayName;  // the resource
    std::string RelativeToSetting;
    std::string RelativePath;  // the route template
    std::string Description;
    std::string ServiceOwner;
    std::int64_t ResourceVersion = 0;
    std::string MinVersion;
    std::string MaxVersion;

    static constexpr auto JSONFields() {
        using common::json::Field;
        return std::make_tuple(Field{"serviceType", &ServiceDefinition::ServiceType},
                               Field{"identifier", &ServiceDefinition::Identifier},
                               Field{"displayName", &ServiceDefinition::DisplayName},
                               Field{"relativeToSetting", &ServiceDefinition::RelativeToSetting},
                               Field{"relativePath", &ServiceDefinition::RelativePath},
                               Field{"description", &ServiceDefinition::Description},
                               Field{"serviceOwner", &ServiceDefinition::ServiceOwner},
                               Field{"resourceVersion", &ServiceDefinition::ResourceVersion},
                               Field{"minVersion", &ServiceDefinition::MinVersion},
                               Field{"maxVersion", &ServiceDefinition::MaxVersion});
    }
};

// Every classic resource of the tenant.
const std::vector<ServiceDefinition>& ServiceDefinitions();

// The router pattern of a resource below "/tenant/{tenant}", built the way
// the runner builds a URL from the resource's template: "{area}" and
// "{resource}" filled in, the placeholders named in routeValues kept as
// captures, every other placeholder dropped with its slashes.
std::string TenantRoutePattern(std::string_view resourceID, std::initializer_list<std::string_view> routeValues);

}  // namespace skerrow::devservice
