// The checker's position in a schema: the definition that applies to a YAML
// node and the expression contexts allowed there.
//
//     schema::Node root("workflow-root", schema::GetWorkflowSchema());
//     auto status = root.UnmarshalYAML(document);
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/yaml_node.h"
#include "quern/schema/schema.h"
#include "quern/schema/validation_error.h"

namespace quern::schema {

class Node {
public:
    // The root of a check: the entry definition of schema, which must outlive
    // the node.
    Node(std::string definition, const schema::Schema& schema) : Definition(std::move(definition)), Schema(&schema) {}

    bool RestrictEval = false;  // skip every expression check
    std::string Definition;
    const schema::Schema* Schema = nullptr;
    // Allowed expression contexts and functions, from the root to here.
    std::vector<std::string> Context;

    // Checks the YAML node (a document stands for its root) and everything
    // below it; every problem is collected, none stops the check. A problem
    // is reported once, at the innermost node that is wrong, in the words
    // of the service's parser: "Unexpected value 'x'", "A mapping was not
    // expected", "Required property is missing: x".
    CheckStatus UnmarshalYAML(const common::yaml::Node& node) const;

private:
    // Expressions ("${{ ... }}") in the node's text, each checked: whether
    // any occurred; the problems go to problems.
    bool checkExpression(const common::yaml::Node& node, ValidationErrorCollection& problems) const;
    // The problems of one expression text (without "${{ }}"): a parse
    // failure, or calls and contexts not allowed here.
    std::vector<std::string> checkSingleExpression(std::string_view expression) const;
    Node childNode(std::string_view definition) const;
    // Checks node against the definition of that name, below this node.
    void checkAs(std::string_view definition, const common::yaml::Node& node,
                 ValidationErrorCollection& problems) const;
    void check(const common::yaml::Node& node, const schema::Definition& definition,
               ValidationErrorCollection& problems) const;
    void checkScalar(const common::yaml::Node& node, const schema::Definition& definition,
                     ValidationErrorCollection& problems) const;
    void checkSequence(const common::yaml::Node& node, const SequenceDefinition& rule,
                       ValidationErrorCollection& problems) const;
    void checkMapping(const common::yaml::Node& node, const MappingDefinition& rule,
                      ValidationErrorCollection& problems) const;
    void checkOneOf(const common::yaml::Node& node, const std::vector<std::string>& alternatives,
                    ValidationErrorCollection& problems) const;
    // Whether the definition takes nodes of the kind (a one-of when one of
    // its alternatives does).
    bool takesKind(const schema::Definition& definition, common::yaml::NodeKind kind) const;

    // The definition of Definition, looked up by the parent that made this
    // node; nullptr until then.
    const schema::Definition* resolved_ = nullptr;
};

}  // namespace quern::schema
