// A workflow file: its triggers, environment, defaults and jobs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/yaml_node.h"
#include "quern/model/job.h"
#include "quern/model/node_decode.h"
#include "quern/model/triggers.h"
#include "quern/model/workflow_defaults.h"

namespace quern::model {

// Where schema validation failures point readers to.
inline constexpr std::string_view kWorkflowSchemaDocumentation =
    "https://docs.github.com/actions/using-workflows/workflow-syntax-for-github-actions";

struct Workflow {
    std::string File;  // the file it came from
    std::string Name;
    common::yaml::Node RawOn;
    std::map<std::string, std::string> Env;
    std::map<std::string, model::Job> Jobs;
    model::Defaults Defaults;

    // The trigger names: a scalar's one name, a sequence's names, a mapping's
    // keys; else none.
    std::vector<std::string> On() const;
    // For a mapping of triggers, the settings of one event; else none.
    std::optional<common::yaml::Node> OnEvent(std::string_view event) const;
    // The manual-run trigger when the workflow has one.
    std::optional<WorkflowDispatch> WorkflowDispatchConfig() const;
    // The workflow_call settings; empty when there are none.
    WorkflowCall WorkflowCallConfig() const;
    // The job as parsed (decoding gave it its defaults); nullptr when
    // absent.
    const model::Job* GetJob(const std::string& id) const;
    std::vector<std::string> GetJobIDs() const;

    // Resolves aliases, checks the document against "workflow-root" and
    // decodes it.
    common::Status UnmarshalYAML(const common::yaml::Node& node);

    static constexpr auto YAMLFields() {
        return std::make_tuple(YAMLField{"name", &Workflow::Name}, YAMLField{"on", &Workflow::RawOn},
                               YAMLField{"env", &Workflow::Env}, YAMLField{"jobs", &Workflow::Jobs},
                               YAMLField{"defaults", &Workflow::Defaults});
    }
};

// The same workflow, checked against "workflow-root-strict" (triggers
// required and checked event by event).
struct WorkflowStrict : Workflow {
    common::Status UnmarshalYAML(const common::yaml::Node& node);
};

// The schema definitions a workflow document is checked against.
inline constexpr std::string_view kWorkflowRoot = "workflow-root";
inline constexpr std::string_view kWorkflowRootStrict = "workflow-root-strict";

// Reads one YAML document as a workflow (strictly checked when strict).
common::Result<Workflow> ReadWorkflow(std::string_view text, bool strict);

}  // namespace quern::model
