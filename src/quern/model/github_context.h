// The github context: what expressions see as `github` and what steps get as
// the GITHUB_* variables, completed from the event payload and from git
// where the service left fields empty.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/json/fwd.hpp>

#include "common/context.h"
#include "common/json_fields.h"
#include "quern/model/event_payload.h"

namespace quern::model {

struct GithubContext {
    EventPayload Event;
    std::string EventPath;
    std::string Workflow;
    std::string RunAttempt;
    std::string RunID;
    std::string RunNumber;
    std::string Actor;
    std::string Repository;  // owner/name
    std::string EventName;
    std::string Sha;
    std::string Ref;
    std::string RefName;
    std::string RefType;  // "branch", "tag" or empty
    std::string HeadRef;
    std::string BaseRef;
    std::string Token;
    std::string Workspace;
    std::string Action;
    std::string ActionPath;
    std::string ActionRef;
    std::string ActionRepository;
    std::string Job;
    std::string JobName;
    std::string RepositoryOwner;
    std::string RetentionDays;
    std::string RunnerPerflog;
    std::string RunnerTrackingID;
    std::string ServerURL;
    std::string APIURL;
    std::string GraphQLURL;
    std::string Env;   // the running step's GITHUB_ENV file
    std::string Path;  // the running step's GITHUB_PATH file

    bool operator==(const GithubContext&) const = default;

    // Repository from git when empty (a failure is logged and ends here);
    // then RepositoryOwner: the part of Repository before the first "/".
    void SetRepositoryAndOwner(const common::Context& ctx, const std::string& githubInstance,
                               const std::string& remoteName, const std::string& repoPath);
    // Ref from the event, else from git; makes sure the payload names a
    // default branch (defaultBranch, or "master"), which is the last resort.
    void SetRef(const common::Context& ctx, const std::string& defaultBranch, const std::string& repoPath);
    // Sha from the event, else the commit git has checked out.
    void SetSha(const common::Context& ctx, const std::string& repoPath);
    // RefType and RefName from Ref, each only when empty.
    void SetRefTypeAndName();
    // For pull request events, the empty BaseRef and HeadRef from the event.
    void SetBaseAndHeadRef();

    static constexpr auto JSONFields() {
        using common::json::Field;
        using G = GithubContext;
        return std::make_tuple(
            Field{"event", &G::Event}, Field{"event_path", &G::EventPath}, Field{"workflow", &G::Workflow},
            Field{"run_attempt", &G::RunAttempt}, Field{"run_id", &G::RunID}, Field{"run_number", &G::RunNumber},
            Field{"actor", &G::Actor}, Field{"repository", &G::Repository}, Field{"event_name", &G::EventName},
            Field{"sha", &G::Sha}, Field{"ref", &G::Ref}, Field{"ref_name", &G::RefName},
            Field{"ref_type", &G::RefType}, Field{"head_ref", &G::HeadRef}, Field{"base_ref", &G::BaseRef},
            Field{"token", &G::Token}, Field{"workspace", &G::Workspace}, Field{"action", &G::Action},
            Field{"action_path", &G::ActionPath}, Field{"action_ref", &G::ActionRef},
            Field{"action_repository", &G::ActionRepository}, Field{"job", &G::Job}, Field{"job_name", &G::JobName},
            Field{"repository_owner", &G::RepositoryOwner}, Field{"retention_days", &G::RetentionDays},
            Field{"runner_perflog", &G::RunnerPerflog}, Field{"runner_tracking_id", &G::RunnerTrackingID},
            Field{"server_url", &G::ServerURL}, Field{"api_url", &G::APIURL}, Field{"graphql_url", &G::GraphQLURL},
            Field{"env", &G::Env}, Field{"path", &G::Path});
    }
};

// The value reached by following keys through nested objects, or nullptr
// when a key is missing or a value on the way is no object.
const boost::json::value* nestedMapLookup(const boost::json::object& map, std::initializer_list<std::string_view> keys);

}  // namespace quern::model
