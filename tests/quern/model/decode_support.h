// Model records built from YAML text, the way workflow files hold them.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "common/yaml_parse.h"
#include "quern/model/node_decode.h"

namespace quern::model::testing {

template <class T>
T FromYAML(std::string_view text) {
    T value{};
    auto document = common::yaml::ParseDocument(text);
    EXPECT_TRUE(document.has_value()) << text;
    if (!document) return value;
    auto status = DecodeFields(*document, value);
    EXPECT_TRUE(status.has_value()) << text << ": " << status.error().Message();
    return value;
}

}  // namespace quern::model::testing
