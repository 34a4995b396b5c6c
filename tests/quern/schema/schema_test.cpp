/*
 * Checks that the embedded workflow and action schemas decode with their expected definition
 * counts and properties. It also checks that a schema resolves built-in names such as any, mapping
 * and sequence even with no definitions of its own, and that ParseSchema rejects malformed schema
 * JSON.
 */
#include "quern/schema/schema.h"

#include <gtest/gtest.h>

namespace quern::schema {
namespace {

TEST(SchemaTest, EmbeddedSchemasDecode) {
    // The published 280 definitions and two for groups of parallel steps.
    EXPECT_EQ(GetWorkflowSchema().Definitions.size(), 282u);
    EXPECT_EQ(GetActionSchema().Definitions.size(), 25u);
    const auto& root = GetWorkflowSchema().GetDefinition("workflow-root-strict");
    ASSERT_TRUE(root.Mapping);
    EXPECT_TRUE(root.Mapping->Properties.at("on").Required);
    EXPECT_EQ(root.Mapping->Properties.at("on").Type, "on-strict");
    EXPECT_FALSE(root.Mapping->Properties.at("name").Required);
    // The sixth context entry of job-if admits failure with any number of arguments from zero up.
    EXPECT_EQ(GetWorkflowSchema().GetDefinition("job-if").Context.at(5), "failure(0,MAX)");
    // Additions extend a mapping and keep its published keys.
    const auto& permissions = GetWorkflowSchema().GetDefinition("permissions-mapping").Mapping->Properties;
    EXPECT_EQ(permissions.at("code-quality").Type, "permission-level-any");
    EXPECT_EQ(permissions.at("id-token").Type, "permission-level-write-or-no-access");
}

TEST(SchemaTest, BuiltinsAndUnknownNames) {
    // A default Schema has no definitions, yet GetDefinition still yields the built-ins, and an
    // unknown name yields a definition with no kind set rather than a failure.
    const Schema empty;
    EXPECT_EQ(*empty.GetDefinition("any").OneOf,
              (std::vector<std::string>{"sequence", "mapping", "number", "boolean", "string", "null"}));
    EXPECT_EQ(empty.GetDefinition("mapping").Mapping->LooseValueType, "any");
    EXPECT_EQ(empty.GetDefinition("sequence").Sequence->ItemType, "any");
    EXPECT_TRUE(empty.GetDefinition("number").Number);
    const auto& unknown = empty.GetDefinition("no-such-definition");
    EXPECT_FALSE(unknown.Mapping || unknown.Sequence || unknown.OneOf || unknown.String || unknown.Number);
    // The schema's own definitions win over built-ins.
    auto schema = ParseSchema(R"({"definitions": {"string": {"string": {"constant": "x"}}}})");
    ASSERT_TRUE(schema) << schema.error().Message();
    EXPECT_EQ(schema->GetDefinition("string").String->Constant, "x");
}

TEST(SchemaTest, MalformedSchemasFail) {
    // Three failures: a property type given as a number, a one-of given as a string instead of a
    // list, and JSON cut off partway.
    for (auto text : {R"({"definitions": {"a": {"mapping": {"properties": {"k": 5}}}}})",
                      R"({"definitions": {"a": {"one-of": "b"}}})", R"({"definitions": [)"}) {
        EXPECT_FALSE(ParseSchema(text)) << text;
    }
}

}  // namespace
}  // namespace quern::schema
