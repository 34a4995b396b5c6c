#include "quern/schema/validation_error.h"

#include <gtest/gtest.h>

namespace quern::schema {
namespace {

TEST(ValidationErrorTest, CollectionTextIndentsNestedCollections) {
    ValidationErrorCollection nested;
    nested.AddError(ValidationKind::UnknownProperty, {4, 5}, "unknown property foo");
    nested.AddError(ValidationKind::MissingProperty, {3, 3}, "missing property run");
    ValidationErrorCollection outer;
    outer.AddError(ValidationKind::General, {3, 3}, "error found in value of key steps");
    outer.Collections.push_back(nested);

    EXPECT_EQ(outer.Error(),
              "Line: 3 Column 3: error found in value of key steps\n"
              "  Line: 4 Column 5: unknown property foo\n"
              "  Line: 3 Column 3: missing property run\n");

    // A collection of one error reads like the error itself; deeper levels
    // indent again.
    ValidationErrorCollection single;
    single.AddError(ValidationKind::General, {1, 2}, "expected a mapping got scalar");
    EXPECT_EQ(single.Error(), single.Errors[0].Error());
    ValidationErrorCollection top;
    top.Collections.push_back(outer);
    EXPECT_EQ(top.Error(),
              "  Line: 3 Column 3: error found in value of key steps\n"
              "    Line: 4 Column 5: unknown property foo\n"
              "    Line: 3 Column 3: missing property run\n");
}

}  // namespace
}  // namespace quern::schema
