// Schema validation of YAML documents against the embedded schemas and a
// small schema that exercises each rule.
#include "quern/schema/node.h"

#include <gtest/gtest.h>

#include "common/yaml_alias.h"
#include "common/yaml_parse.h"

namespace quern::schema {
namespace {

// "" when the document passes, else the failure's text.
std::string check(const schema::Schema& schema, std::string_view root, std::string_view text) {
    // A parse failure is prefixed with "yaml: " so expected texts can tell it apart from a
    // validation failure, which carries no prefix.
    auto document = common::yaml::ParseDocument(text);
    if (!document) return "yaml: " + document.error().Message();
    // Aliases are expanded before validation so the node walks a plain tree; a failed resolution
    // returns its message without a prefix.
    if (auto resolved = common::yaml::ResolveAliases(*document); !resolved) return resolved.error().Message();
    // The node starts at the definition named by root, e.g. "root" for the rules schema or
    // "workflow-root" for workflows, and UnmarshalYAML checks the whole document against it.
    Node node(std::string(root), schema);
    auto status = node.UnmarshalYAML(*document);
    // An empty string means a pass, so each case can compare the full failure text: one "Line: L
    // Column C: message" entry per problem, joined by newlines.
    return status ? "" : FailureText(status.error());
}

// Built on the first call and shared by every test, with each definition exercising one rule. A
// context entry such as "always(0,0)" admits a function with its minimum and maximum argument
// counts, as the Expressions cases show: always(1) is too many, while FAILURE(1, 2, 3) fits
// failure(0,MAX).
const schema::Schema& rulesSchema() {
    static const schema::Schema schema = [] {
        auto parsed = ParseSchema(R"json({"definitions": {
            "root": {"mapping": {"properties": {
                "level": "level", "fixed": "fixed", "count": "count", "flag": "flag", "nothing": "null",
                "cond": "cond", "items": "items", "plain": "plain", "odd": "odd", "inner": "inner"}}},
            "level": {"allowed-values": ["read", "write"]},
            "fixed": {"string": {"constant": "inherit"}},
            "cond": {"context": ["github", "always(0,0)", "failure(0,MAX)"], "string": {"is-expression": true}},
            "items": {"sequence": {"item-type": "level"}},
            "count": {"context": ["github"], "number": {}},
            "flag": {"context": ["github"], "boolean": {}},
            "plain": {"string": {}},
            "odd": {"context": ["matrix"], "string": {}},
            "inner": {"context": ["env"], "mapping": {"properties": {"need": {"type": "string", "required": true}}}}
        }})json");
        // EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void,
        // and this lambda returns the schema.
        EXPECT_TRUE(parsed) << parsed.error().Message();
        return *parsed;
    }();
    return schema;
}

struct Case {
    std::string name;
    std::string yaml;
    std::string want;  // the failure's whole text; "" for a pass
};

// EXPECT_EQ lets every case run even after one fails, and the streamed name says which case a
// mismatch belongs to.
void runCases(const schema::Schema& schema, std::string_view root, const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(check(schema, root, c.yaml), c.want) << c.name;
}

// The passing case shows lenient forms: 0x10 reads as a number, False as a boolean and ~ as null.
// A quoted '5' is a string, not a number, and yes is not a boolean. Columns are 1-based at the
// offending value: 'admin' after "level: " is at column 8. In "items: [read, root, write, x]",
// 'root' is at 15 and 'x' at 28, and each is reported separately.
TEST(SchemaNodeTest, ScalarRules) {
    runCases(rulesSchema(), "root",
             {
                 {"allowed value", "level: read\nfixed: inherit\ncount: 0x10\nflag: False\nnothing: ~\n", ""},
                 // Each problem at the node that is wrong, once.
                 {"value not allowed", "x: 1\nlevel: admin\n",
                  "Line: 1 Column 1: Unexpected value 'x'\nLine: 2 Column 8: Unexpected value 'admin'"},
                 {"constant", "fixed: other\n", "Line: 1 Column 8: Unexpected value 'other'"},
                 {"number", "count: '5'\n", "Line: 1 Column 8: Unexpected value '5'"},
                 {"boolean", "flag: yes\n", "Line: 1 Column 7: Unexpected value 'yes'"},
                 {"null", "nothing: 0\n", "Line: 1 Column 10: Unexpected value '0'"},
                 {"a sequence for a scalar", "plain: [a]\n", "Line: 1 Column 8: A sequence was not expected"},
                 {"a mapping for a scalar", "plain: {a: b}\n", "Line: 1 Column 8: A mapping was not expected"},
                 {"a scalar for a sequence", "items: read\n", "Line: 1 Column 8: Unexpected value 'read'"},
                 {"sequence items", "items: [read, root, write, x]\n",
                  "Line: 1 Column 15: Unexpected value 'root'\nLine: 1 Column 28: Unexpected value 'x'"},
                 {"root not a mapping", "- a\n", "Line: 1 Column 1: A sequence was not expected"},
             });
}

// A cond value is parsed whole as an expression without ${{ }}, and a literal false passes too. In
// count and flag, an expression stands in for the number or boolean check. Function names match
// without regard to case. Errors are placed at the start of the value, column 7 after "cond: ",
// not at the token. A }} inside a quoted string does not end the expression.
TEST(SchemaNodeTest, Expressions) {
    runCases(rulesSchema(), "root",
             {
                 {"whole-value expression", "cond: github.ref == 'x' && always()\n", ""},
                 {"literal condition", "cond: false\n", ""},
                 {"expression replaces the rule", "count: ${{ github.run }}\nflag: ${{ github.x }}\n", ""},
                 // A place without contexts takes literals only.
                 {"no context", "plain: a ${{ 'lit' }} b ${{ github.ref }}\n",
                  "Line: 1 Column 8: A template expression is not allowed in this context"},
                 {"unknown context and function", "cond: foo.bar || nope(1)\n",
                  "Line: 1 Column 7: Unrecognized named-value: 'foo'\n"
                  "Line: 1 Column 7: Unrecognized function: 'nope'"},
                 {"argument counts", "cond: always(1) || contains(github) || FAILURE(1, 2, 3)\n",
                  "Line: 1 Column 7: Too many parameters supplied: 'always'\n"
                  "Line: 1 Column 7: Too few parameters supplied: 'contains'"},
                 {"case takes an odd count", "odd: ${{ case(matrix.a, 1, 2, 3) }}\n",
                  "Line: 1 Column 6: Even number of parameters supplied, requires an odd number of parameters: "
                  "'case'"},
                 {"parse failure", "cond: a b\n",
                  "Line: 1 Column 7: Invalid expression 'a b': unexpected token b at position 3"},
                 {"unclosed", "odd: x ${{ matrix.a \n",
                  "Line: 1 Column 6: The expression is not closed. An unescaped ${{ sequence was found, but the "
                  "closing }} sequence was not found."},
                 // Braces inside a quoted string do not close the expression.
                 {"quoted braces", "odd: ${{ format('}}{0}', matrix.a) }}\n", ""},
             });
}

// The unknown key is reported at its own column 9, and the missing required property follows at
// the mapping's column 8. NEED satisfies the required check yet is still unexpected. Duplicate
// keys compare without case, so Plain repeats plain, and each later repeat is reported where it
// appears.
TEST(SchemaNodeTest, Mappings) {
    runCases(rulesSchema(), "root",
             {
                 {"missing property", "inner: {other: 1}\n",
                  "Line: 1 Column 9: Unexpected value 'other'\n"
                  "Line: 1 Column 8: Required property is missing: need"},
                 {"upper-case key counts as present", "inner: {NEED: 1}\n",
                  "Line: 1 Column 9: Unexpected value 'NEED'"},
                 // An expression key skips its value and the required check.
                 {"expression key", "inner:\n  ${{ env.x }}: [not, checked]\n", ""},
                 {"insert with a context", "inner:\n  ${{ insert }}: {}\n", ""},
                 {"insert without a context", "${{insert}}: x\n",
                  "Line: 1 Column 1: A template expression is not allowed in this context"},
                 {"duplicate keys", "plain: a\nPlain: b\nplain: c\n",
                  "Line: 2 Column 1: 'Plain' is already defined\n"
                  "Line: 3 Column 1: 'plain' is already defined"},
             });
}

// Runs against the embedded action schema from action-root. Errors point at the key, at the step
// mapping (column 7 after "    - ") or at the if value (column 11), depending on what is wrong.
TEST(SchemaNodeTest, ActionManifests) {
    runCases(GetActionSchema(), "action-root",
             {
                 {"node action", "name: x\nruns:\n  using: node20\n  main: index.js\n  post-if: success()\n", ""},
                 // node-runs has the fewest unknown properties: its problem is the report.
                 {"misspelled key", "runs:\n  using: node20\n  main: index.js\n  psot: post.js\n",
                  "Line: 4 Column 3: Unexpected value 'psot'"},
                 {"composite run step without shell",
                  "runs:\n  using: composite\n  steps:\n    - run: echo hi\n    - uses: ./x\n      with: {a: b}\n",
                  "Line: 4 Column 7: Required property is missing: shell"},
                 {"step condition",
                  "runs:\n  using: composite\n  steps:\n    - uses: ./x\n"
                  "      if: ${{ success() && github.event_name == 'push' }}\n",
                  ""},
                 {"undeclared context in a condition",
                  "runs:\n  using: composite\n  steps:\n    - uses: ./x\n"
                  "      if: ${{ foo.bar }}\n",
                  "Line: 5 Column 11: Unrecognized named-value: 'foo'"},
             });
}

// An expression from matrix satisfies the boolean continue-on-error, and a missing jobs is
// reported at the document's start.
TEST(SchemaNodeTest, Workflows) {
    runCases(GetWorkflowSchema(), "workflow-root",
             {
                 {"minimal", "on: push\njobs:\n  a:\n    runs-on: ubuntu-latest\n    steps:\n      - run: echo\n", ""},
                 {"boolean from an expression",
                  "on: push\njobs:\n  a:\n    runs-on: x\n    continue-on-error: ${{ matrix.experimental }}\n"
                  "    steps:\n      - run: echo\n",
                  ""},
                 {"no jobs", "on: push\n", "Line: 1 Column 1: Required property is missing: jobs"},
             });
    EXPECT_EQ(check(GetWorkflowSchema(), "workflow-root-strict", "jobs: {}\n"),
              "Line: 1 Column 1: Required property is missing: on");
}

TEST(SchemaNodeTest, WorkflowErrorsNameTheirPlace) {
    // Two run keys in one step, hashFiles without arguments in a step's env.
    auto text = check(GetWorkflowSchema(), "workflow-root",
                      "on: push\njobs:\n  a:\n    runs-on: x\n    steps:\n"
                      "      - run: echo 1\n        run: echo 2\n"
                      "      - uses: ./y\n        env:\n          H: ${{ hashFiles() }}\n");
    // Both problems in one document come back in document order: the repeated run key at its own
    // position, and the argument-less hashFiles call at the start of the env value.
    EXPECT_EQ(text,
              "Line: 7 Column 9: 'run' is already defined\n"
              "Line: 10 Column 14: Too few parameters supplied: 'hashFiles'");
}

}  // namespace
}  // namespace quern::schema
