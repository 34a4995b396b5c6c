// A parsed request for the router and fault-table tests.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "devservice/server/http_message.h"

namespace skerrow::devservice {

inline Request requestFor(const std::string& method, std::string_view target) {
    Request request;
    request.method = method;
    EXPECT_TRUE(ParseTarget(target, request).has_value()) << target;
    return request;
}

}  // namespace skerrow::devservice
