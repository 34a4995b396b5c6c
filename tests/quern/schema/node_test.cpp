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
    auto document = common::yaml::ParseDocument(text);
    if (!document) return "yaml: " + document.error().Message();
    if (auto resolved = common::yaml::ResolveAliases(*document); !resolved) return resolved.error().Message();
    Node node(std::string(root), schema);
    auto status = node.UnmarshalYAML(*document);
    return status ? "" : FailureText(status.error());
}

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

void runCases(const schema::Schema& schema, std::string_view root, const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(check(schema, root, c.yaml), c.want) << c.name;
}

TEST(SchemaNodeTest, ScalarRules) {
    runCases(
        rulesSchema(), "root",
        {
            {"allowed value", "level: read\nfixed: inherit\ncount: 0x10\nflag: False\nnothing: ~\n", ""},
            // Plain failures take the position of the mapping that holds them.
            {"value not allowed", "x: 1\nlevel: admin\n",
             "Line: 1 Column 1: unknown property x\nLine: 1 Column 1: expected one of read,write got admin"},
            {"constant", "fixed: other\n",
             "Line: 1 Column 8: error found in value of key fixed\n  Line: 1 Column 8: expected inherit got other\n"},
            {"number", "count: '5'\n", "Line: 1 Column 1: line 1, column 8: cannot decode !!str `5` as a float"},
            {"boolean", "flag: yes\n", "Line: 1 Column 1: line 1, column 7: cannot decode !!str `yes` as a boolean"},
            {"null", "nothing: 0\n", "Line: 1 Column 1: invalid Null"},
            {"wrong kind", "plain: [a]\n",
             "Line: 1 Column 8: error found in value of key plain\n  Line: 1 Column 8: expected a scalar got "
             "sequence\n"},
            {"sequence items", "items: [read, root, write, x]\n",
             "Line: 1 Column 8: error found in value of key items\n"
             "  Line: 1 Column 15: expected one of read,write got root\n"
             "  Line: 1 Column 28: expected one of read,write got x\n"},
            {"root not a mapping", "- a\n", "Line: 1 Column 1: expected a mapping got sequence"},
        });
}

TEST(SchemaNodeTest, Expressions) {
    runCases(rulesSchema(), "root",
             {
                 {"whole-value expression", "cond: github.ref == 'x' && always()\n", ""},
                 {"literal condition", "cond: false\n", ""},
                 {"expression replaces the rule", "count: ${{ github.run }}\nflag: ${{ github.x }}\n", ""},
                 // A place without contexts takes literals only.
                 {"no context", "plain: a ${{ 'lit' }} b ${{ github.ref }}\n",
                  "Line: 1 Column 8: error found in value of key plain\n"
                  "  Line: 1 Column 8: expressions are not allowed here\n"},
                 {"unknown context and function", "cond: foo.bar || nope(1)\n",
                  "Line: 1 Column 7: error found in value of key cond\n"
                  "  Line: 1 Column 7: unknown Variable Access foo\n"
                  "  Line: 1 Column 7: unknown Function Call nope\n"},
                 {"argument counts", "cond: always(1) || contains(github) || FAILURE(1, 2, 3)\n",
                  "Line: 1 Column 7: error found in value of key cond\n"
                  "  Line: 1 Column 7: too many parameters for always expected <= 0 got 1\n"
                  "  Line: 1 Column 7: missing parameters for contains expected >= 2 got 1\n"},
                 {"case takes an odd count", "odd: ${{ case(matrix.a, 1, 2, 3) }}\n",
                  "Line: 1 Column 6: error found in value of key odd\n"
                  "  Line: 1 Column 6: expected odd number of parameters for case got 4\n"},
                 {"parse failure", "cond: a b\n",
                  "Line: 1 Column 7: error found in value of key cond\n"
                  "  Line: 1 Column 7: failed to parse: unexpected token b at position 3\n"},
                 {"unclosed", "odd: x ${{ matrix.a \n",
                  "Line: 1 Column 6: error found in value of key odd\n"
                  "  Line: 1 Column 6: failed to parse: the expression has no closing '}}'\n"},
                 // Braces inside a quoted string do not close the expression.
                 {"quoted braces", "odd: ${{ format('}}{0}', matrix.a) }}\n", ""},
             });
}

TEST(SchemaNodeTest, Mappings) {
    runCases(rulesSchema(), "root",
             {
                 {"missing property", "inner: {other: 1}\n",
                  "Line: 1 Column 8: error found in value of key inner\n"
                  "  Line: 1 Column 9: unknown property other\n"
                  "  Line: 1 Column 8: missing property need\n"},
                 {"upper-case key counts as present", "inner: {NEED: 1}\n",
                  "Line: 1 Column 8: error found in value of key inner\n"
                  "  Line: 1 Column 9: unknown property NEED\n"},
                 // An expression key skips its value and the required check.
                 {"expression key", "inner:\n  ${{ env.x }}: [not, checked]\n", ""},
                 {"insert with a context", "inner:\n  ${{ insert }}: {}\n", ""},
                 {"insert without a context", "${{insert}}: x\n", "Line: 1 Column 1: insert is not allowed here"},
                 {"duplicate keys", "plain: a\nPlain: b\nplain: c\n",
                  "Line: 2 Column 1: duplicate property Plain of plain\n"
                  "Line: 2 Column 1: unknown property Plain\n"
                  "Line: 3 Column 1: duplicate property plain of plain"},
             });
}

TEST(SchemaNodeTest, ActionManifests) {
    runCases(GetActionSchema(), "action-root",
             {
                 {"node action", "name: x\nruns:\n  using: node20\n  main: index.js\n  post-if: success()\n", ""},
                 // node-runs has the fewest unknown properties: its errors are the report.
                 {"misspelled key", "runs:\n  using: node20\n  main: index.js\n  psot: post.js\n",
                  "Line: 2 Column 3: error found in value of key runs\n"
                  "    Line: 4 Column 3: unknown property psot\n"},
                 {"composite run step without shell",
                  "runs:\n  using: composite\n  steps:\n    - run: echo hi\n    - uses: ./x\n      with: {a: b}\n",
                  "Line: 2 Column 3: error found in value of key runs\n"
                  "    Line: 4 Column 5: error found in value of key steps\n"
                  "        Line: 4 Column 7: missing property shell\n"},
                 {"step condition",
                  "runs:\n  using: composite\n  steps:\n    - uses: ./x\n"
                  "      if: ${{ success() && github.event_name == 'push' }}\n",
                  ""},
                 {"undeclared context in a condition",
                  "runs:\n  using: composite\n  steps:\n    - uses: ./x\n"
                  "      if: ${{ foo.bar }}\n",
                  "Line: 2 Column 3: error found in value of key runs\n"
                  "    Line: 4 Column 5: error found in value of key steps\n"
                  "        Line: 5 Column 11: error found in value of key if\n"
                  "          Line: 5 Column 11: unknown Variable Access foo\n"},
             });
}

TEST(SchemaNodeTest, Workflows) {
    runCases(GetWorkflowSchema(), "workflow-root",
             {
                 {"minimal", "on: push\njobs:\n  a:\n    runs-on: ubuntu-latest\n    steps:\n      - run: echo\n", ""},
                 {"boolean from an expression",
                  "on: push\njobs:\n  a:\n    runs-on: x\n    continue-on-error: ${{ matrix.experimental }}\n"
                  "    steps:\n      - run: echo\n",
                  ""},
                 {"no jobs", "on: push\n", "Line: 1 Column 1: missing property jobs"},
             });
    EXPECT_EQ(check(GetWorkflowSchema(), "workflow-root-strict", "jobs: {}\n"),
              "Line: 1 Column 1: missing property on");
}

TEST(SchemaNodeTest, WorkflowErrorsNameTheirPlace) {
    // Two run keys in one step, hashFiles without arguments in a step's env.
    auto text = check(GetWorkflowSchema(), "workflow-root",
                      "on: push\njobs:\n  a:\n    runs-on: x\n    steps:\n"
                      "      - run: echo 1\n        run: echo 2\n"
                      "      - uses: ./y\n        env:\n          H: ${{ hashFiles() }}\n");
    EXPECT_NE(text.find("Line: 7 Column 9: duplicate property run of run"), std::string::npos) << text;
    EXPECT_NE(text.find("Line: 10 Column 14: missing parameters for hashFiles expected >= 1 got 0"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace quern::schema
