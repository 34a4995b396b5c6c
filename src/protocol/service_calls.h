// The classic service resources the runner calls, each located through the
// tenant's connection data by its GUID, with the API version it is sent with.
#pragma once

#include <string_view>

namespace skerrow::protocol {

struct ServiceResource {
    std::string_view ID;          // resource GUID
    std::string_view APIVersion;  // "" sends no version
};

inline constexpr std::string_view kConnectionDataAPIVersion = "1.0";

inline constexpr ServiceResource kPools{"a8c47e17-4d56-4a56-92bb-de7ea7dc65be", ""};
inline constexpr ServiceResource kAgents{"e298ef32-5878-4cab-993c-043836571f42", "6.0-preview.2"};
inline constexpr ServiceResource kSessions{"134e239e-2df3-4794-a6f6-24f1f19ec8dc", "5.1-preview"};
inline constexpr ServiceResource kMessages{"c3a054f6-7a8a-49c0-944e-3a8e5d7adfd7", "5.1-preview"};
inline constexpr ServiceResource kAcquireJob{"25adab70-1379-4186-be8e-b643061ebe3a", "6.0-preview"};
inline constexpr ServiceResource kRenewJob{"fc825784-c92a-4299-9221-998a02d1b54f", "5.1-preview"};
inline constexpr ServiceResource kJobEvents{"557624af-b29e-4c20-8ab0-0399d2204f3f", "2.0-preview.1"};
inline constexpr ServiceResource kTimelines{"8893bc5b-35b2-4be7-83cb-99e683551db4", "5.1-preview"};
inline constexpr ServiceResource kLogs{"46f5667d-263a-4684-91b1-dff7fdcf64e2", "5.1-preview"};
inline constexpr ServiceResource kConsoleLines{"858983e4-19bd-4c5e-864c-507b59b58b12", "5.1-preview"};

}  // namespace skerrow::protocol
