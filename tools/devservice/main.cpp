// skerrow-devservice: the local stand-in for the Actions service.
#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <memory>

#include "devservice/dev_service.h"
#include "devservice/server/http_server.h"

namespace {

// Blocks the stop signals in every thread, so that only the final wait
// receives them; broken connections must not end the process either.
sigset_t blockStopSignals() {
    // Writing to a closed socket then fails with an error instead of raising SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Threads started later inherit this mask, so this must run before the server creates its
    // threads.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace skerrow::devservice;
    ServerOptions server;
    ServiceOptions service;
    std::vector<std::string> personalAccessTokens;

    CLI::App app{
        "The local Actions service: registration API, OAuth token endpoint, the classic tenant with message\n"
        "sessions, long-polled queues, job acquisition, leases and job reports, the broker below\n"
        "<base URL>/_broker, the run service below <base URL>/_runservice, the results service with its\n"
        "append blobs below <base URL>/_results, the jobs' live WebSocket feeds below <base URL>/_feed,\n"
        "and the actions registered through the admin API (resolve calls, tarballs below <base URL>/_actions).\n"
        "Prints \"skerrow-devservice listening on <base URL>\" once it accepts connections and runs until\n"
        "SIGINT or SIGTERM. Register a runner with the URL <base URL>/OWNER/REPO, <base URL>/ORG or\n"
        "<base URL>/enterprises/ENT. The admin API below <base URL>/_admin/ answers loopback clients: it\n"
        "queues messages and jobs for runners, injects faults and reads back what runners reported.",
        "skerrow-devservice"};
    app.add_option("--listen", server.listen, "Address to listen on, host:port; port 0 picks a free port")
        ->capture_default_str();
    app.add_flag("--tls", server.tls, "Serve HTTPS with a self-signed certificate made at start");
    // Values outside 1 to 64 stop the program at parsing.
    app.add_option("--threads", server.threads, "Threads serving connections")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    app.add_option("--pat", personalAccessTokens,
                   "Personal access token accepted for registration and remove tokens (repeatable; "
                   "default: devservice-pat)");
    app.add_option("--registration-token", service.registrationTokens,
                   "Registration token accepted for every scope, never expiring (repeatable)");
    app.add_flag("--v2-flow", service.useV2Flow,
                 "Answer runner-registration with the runner-admin flow instead of the classic one");
    // Returns from main on a parse error and on --help.
    CLI11_PARSE(app, argc, argv);
    // Replaces the defaults only when --pat was given at least once; otherwise ServiceOptions
    // keeps its own list.
    if (!personalAccessTokens.empty()) service.personalAccessTokens = personalAccessTokens;

    const sigset_t stopSignals = blockStopSignals();
    auto devService = std::make_unique<DevService>(service);
    // Both handlers reach the service through a reference to devService, so they stay valid only
    // while it is set; it is reset only after Stop.
    auto started = HttpServer::Start(
        server,
        [&devService](const Request& request, const Responder& respond) { devService->Handle(request, respond); },
        [&devService](const Request& request) { return devService->Upgrade(request); });
    if (!started) {
        fmt::print(stderr, "skerrow-devservice: {}\n", started.error().Message());
        return 1;
    }
    fmt::print("skerrow-devservice listening on {}\n", (*started)->BaseURL());
    // stdout is fully buffered when it is a pipe, so the line is flushed for a parent process
    // waiting on it.
    std::fflush(stdout);

    int signal = 0;
    // sigwait returns 0 once SIGINT or SIGTERM is pending; any other result waits again. Stop runs
    // next, before the service is reset, so no request reaches a destroyed service.
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    (*started)->Stop();
    devService.reset();  // held polls hold connections: they go while the server still exists
    return 0;
}
