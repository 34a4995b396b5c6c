/*
 * Obtains the runner-admin authentication result for options.URL. The token comes from options, or
 * is fetched with a personal access token from the scoped actions/runners/<tokenKind> endpoint, or
 * is asked for when attended. The token, and any URL typed at a prompt, are written back into the
 * options. A RemoteAuth POST to actions/runner-registration naming the URL and runnerEvent then
 * returns the decoded result.
 */
#include "common/base64.h"
#include "protocol/wire.h"
#include "registration/registration.h"
#include "registration/registration_records.h"

namespace skerrow::registration {

common::Result<protocol::GitHubAuthResult> GitHubAuth(ConfigureRemoveRunner& options, std::string_view runnerEvent,
                                                      std::string_view tokenKind, Survey& survey) {
    // Only attended runs are asked; an unattended empty URL is passed on to the builder unchanged.
    if (options.URL.empty() && !options.Unattended) {
        options.URL = survey.GetInput("Which GitHub Url is associated with this runner (Normally this isn't missing):",
                                      "");
    }
    auto builder = GithubApiUrlBuilder::New(options.URL, options.Hosts);
    if (!builder) return common::Fail(common::Errorf("invalid Url: {}", options.URL));

    protocol::VssConnection connection;
    connection.Client = options.GetHTTPClient();
    connection.Trace = options.Trace;
    if (options.Token.empty()) {
        if (!options.Pat.empty()) {
            auto url = builder->ScopedApiUrl("actions/runners/" + std::string(tokenKind));
            GitHubRunnerRegisterToken answer;
            // A URL that cannot be scoped becomes a failed status, so it is reported through the
            // same "via pat" error as a failed request.
            common::Status status = url ? common::Status{} : common::Fail(url.error());
            if (status) {
                // This Basic header is used only for the token request; it is replaced by the
                // RemoteAuth header before the registration call.
                connection.AuthHeader = "Basic " + common::Base64Encode("GitHub:" + options.Pat);
                status = connection.RequestWithContext2(common::Context::Background(), "POST", *url, "", {},
                                                        protocol::DecodeInto(answer));
            }
            if (!status) {
                return common::Fail(common::Errorf("failed to retrieve {} token via pat: {}", tokenKind,
                                                   status.error()));
            }
            options.Token = answer.Token;
        } else if (!options.Unattended) {
            options.Token = survey.GetInput("Please enter your runner registration token:", "");
        }
    }
    // This catches an empty token from the PAT answer, an empty prompt answer, and an unattended
    // run with neither token nor PAT.
    if (options.Token.empty()) return common::Fail("no runner registration token provided");

    connection.AuthHeader = "RemoteAuth " + options.Token;
    protocol::GitHubAuthResult result;
    auto status = connection.RequestWithContext2(
        common::Context::Background(), "POST", builder->AbsoluteApiUrl("actions/runner-registration"), "",
        protocol::JSONBody(RunnerAddRemove{options.URL, std::string(runnerEvent)}), protocol::DecodeInto(result));
    if (!status) return common::Fail(common::Error::Wrap("failed to authenticate as Runner Admin", status.error()));
    return result;
}

}  // namespace skerrow::registration
