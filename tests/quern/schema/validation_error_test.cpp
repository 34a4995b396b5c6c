/*
 * Checks that a validation error collection keeps its problems in the order added, with appended
 * ones after its own, and renders one "Line: L Column C: message" line for each.
 */
#include "quern/schema/validation_error.h"

#include <gtest/gtest.h>

namespace quern::schema {
namespace {

TEST(ValidationErrorTest, CollectionTextHasOneLinePerProblem) {
    ValidationErrorCollection nested;
    nested.AddError(ValidationKind::UnknownProperty, {4, 5}, "Unexpected value 'foo'");
    nested.AddError(ValidationKind::MissingProperty, {3, 3}, "Required property is missing: run");
    ValidationErrorCollection outer;
    outer.AddError(ValidationKind::WrongKind, {2, 1}, "A mapping was not expected");
    outer.Append(nested);

    EXPECT_EQ(outer.Error(),
              "Line: 2 Column 1: A mapping was not expected\n"
              "Line: 4 Column 5: Unexpected value 'foo'\n"
              "Line: 3 Column 3: Required property is missing: run");
    EXPECT_EQ(outer.Errors.size(), 3u);
    EXPECT_EQ(ToError(outer).Message(), outer.Error());
    EXPECT_TRUE(ValidationErrorCollection().Empty());
}

}  // namespace
}  // namespace quern::schema
