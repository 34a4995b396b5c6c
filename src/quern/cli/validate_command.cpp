/*
 * Checks workflow files and action manifests in layers: YAML parsing and alias resolution, the
 * schema, decoding into the model, and for workflows the per-job checks. A failing layer ends the
 * document's check, so all of a file's problems come from the first layer that found any.
 * RunValidate sorts them by position and drops repeats. It returns 1 when any file had a problem
 * or could not be read.
 */
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <ostream>
#include <set>
#include <string_view>
#include <tuple>

#include <fmt/core.h>

#include "common/fs.h"
#include "common/yaml_alias.h"
#include "common/yaml_parse.h"
#include "quern/cli/commands.h"
#include "quern/model/action.h"
#include "quern/model/contains_expression.h"
#include "quern/model/workflow.h"
#include "quern/schema/node.h"

namespace quern::cli {
namespace {

namespace yaml = common::yaml;

struct Problem {
    int Line = 1;
    int Column = 1;
    std::string Message;

    // The defaulted ordering compares line, then column, then message, which lets the std::set in
    // RunValidate find exact repeats.
    auto operator<=>(const Problem&) const = default;
};

// Reads "line N, column M: " at the start of text (after an optional
// "yaml: "), so that the position leads the report instead.
Problem locate(const std::string& message, int line = 1, int column = 1) {
    std::string_view text = message;
    // substr(6) drops "yaml: " but keeps "line " for the parse below.
    std::string_view rest = text.starts_with("yaml: line ") ? text.substr(6) : text;
    auto number = [&rest](std::string_view prefix, int& out) {
        if (!rest.starts_with(prefix)) return false;
        rest.remove_prefix(prefix.size());
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
        if (ec != std::errc()) return false;
        rest.remove_prefix(static_cast<size_t>(end - rest.data()));
        return true;
    };
    int foundLine = 0;
    int foundColumn = 0;
    if (number("line ", foundLine) && number(", column ", foundColumn) && rest.starts_with(": ")) {
        return {foundLine, foundColumn, std::string(rest.substr(2))};
    }
    return {line, column, message};
}

bool isActionManifest(const std::string& file) {
    auto name = std::filesystem::path(file).filename();
    return name == "action.yml" || name == "action.yaml";
}

// Checks of a decoded workflow that its schema cannot express: each job's
// reference to a called workflow, the shapes its accessors read, and the
// expansion of a matrix that holds no expression.
void checkJobs(model::Workflow& workflow, const yaml::Node& root, std::vector<Problem>& problems) {
    const yaml::Node* jobs = root.Find("jobs");
    if (jobs == nullptr) return;
    // The children of jobs alternate key and value, so the keys sit at even indexes. A job's
    // problems are reported at its key.
    for (size_t i = 0; i + 1 < jobs->Children.size(); i += 2) {
        const yaml::Node& key = jobs->Children[i];
        const model::Job* job = workflow.GetJob(key.Value);
        if (job == nullptr) continue;
        if (auto [type, error] = job->Type(); error) problems.push_back({key.Line, key.Column, error->Message()});
        // A matrix that holds an expression is the service's to expand.
        const bool matrixExpression = job->Strategy && model::ContainsExpression(job->Strategy->RawMatrix);
        bool readable = true;
        for (const auto& problem : job->CheckFields()) {
            // Matrix problems are ignored when the matrix holds an expression. Any other field
            // problem marks the job unreadable and skips the expansion below.
            if (matrixExpression && problem.Part == model::kMatrixPart) continue;
            readable = false;
            Problem located = locate(problem.Cause.Message(), key.Line, key.Column);
            located.Message = fmt::format("cannot read {} as {}: {}", problem.Part, problem.Shape, located.Message);
            problems.push_back(std::move(located));
        }
        if (readable && job->Strategy && !matrixExpression) {
            if (auto matrix = job->GetMatrixes(); !matrix) {
                const auto& at = job->Strategy->RawMatrix;
                problems.push_back(locate(matrix.error().Message(), at.Line, at.Column));
            }
        }
    }
}

std::vector<Problem> checkDocument(const std::string& text, bool action, bool strict) {
    std::vector<Problem> problems;
    auto document = yaml::ParseDocument(text);
    // Parse and alias errors end the check with a single problem, placed by the message's own
    // position when it has one, else at 1:1.
    if (!document) return {locate(document.error().Message())};
    if (auto resolved = yaml::ResolveAliases(*document); !resolved) return {locate(resolved.error().Message())};
    const yaml::Node& root = model::Content(*document);

    std::string_view definition = action   ? model::kActionRoot
                                  : strict ? model::kWorkflowRootStrict
                                           : model::kWorkflowRoot;
    // The schema root is the action manifest's, the strict workflow's with triggers required, or
    // the plain workflow's.
    schema::Node checker(std::string(definition), action ? schema::GetActionSchema() : schema::GetWorkflowSchema());
    // Every schema error is reported at its own location, and decoding into the model is skipped.
    if (auto checked = checker.UnmarshalYAML(*document); !checked) {
        for (const auto& error : checked.error().Errors) {
            problems.push_back({error.Location.Line, error.Location.Column, error.Message});
        }
        return problems;
    }

    if (action) {
        model::Action manifest;
        if (auto status = model::DecodeFields(*document, manifest); !status) {
            const yaml::Node* at = root.Find("runs");
            // A manifest decoding error is placed at runs.using when present, else at runs, else
            // at the document root.
            if (at != nullptr && at->Find("using") != nullptr) at = at->Find("using");
            if (at == nullptr) at = &root;
            problems.push_back(locate(status.error().Message(), at->Line, at->Column));
        }
    } else {
        model::Workflow workflow;
        if (auto status = model::DecodeFields(*document, workflow); !status) {
            problems.push_back(locate(status.error().Message(), root.Line, root.Column));
        } else {
            checkJobs(workflow, root, problems);
        }
    }
    return problems;
}

}  // namespace

int RunValidate(const ValidateOptions& options, std::ostream& output) {
    int status = 0;
    for (const auto& file : options.Files) {
        auto text = common::ReadFile(file);
        if (!text) {
            output << file << ": " << text.error().Message() << "\n";
            status = 1;
            continue;
        }
        auto problems = checkDocument(*text, options.Action || isActionManifest(file), options.Strict);
        // In document order, each place before the problems within it.
        std::ranges::stable_sort(problems, [](const Problem& a, const Problem& b) {
            return std::tie(a.Line, a.Column) < std::tie(b.Line, b.Column);
        });
        // A problem found twice (one node checked for two places) is
        // reported once.
        std::set<Problem> reported;
        for (const auto& problem : problems) {
            if (!reported.insert(problem).second) continue;
            output << file << ":" << problem.Line << ":" << problem.Column << ": " << problem.Message << "\n";
        }
        // status only ever goes from 0 to 1, so a later clean file does not clear an earlier
        // failure.
        if (!problems.empty()) status = 1;
    }
    output.flush();
    return status;
}

}  // namespace quern::cli
