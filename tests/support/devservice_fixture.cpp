/*
 * Starts skerrow-devservice as a child process on an ephemeral loopback port, reads its base URL
 * from the one line it prints, and ends it with SIGTERM in Stop or the destructor. Admin sends
 * each admin request on a new connection, plain or TLS according to the base URL's scheme, and
 * turns transport errors and answers outside 200-299 into std::runtime_error. The other public
 * calls build a JSON body, call Admin and pick fields out of the JSON answer; mintToken serves the
 * three token calls. pid_, stopped_ and status_ make the kill and wait in Stop happen once.
 */
#include "support/devservice_fixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace skerrow::testing {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr std::string_view kListeningPrefix = "skerrow-devservice listening on ";

// The line the service prints once it listens; empty when its output ends first.
std::string readLine(int fd) {
    // Reads one byte at a time, so nothing past the newline is taken from the pipe. A read error
    // or end of output returns an empty string, dropping any partial line, and an empty string
    // fails the caller's prefix check.
    std::string line;
    char c = 0;
    while (true) {
        const auto n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        if (c == '\n') return line;
        line += c;
    }
}

int waitFor(pid_t pid) {
    int raw = 0;
    // Retries when a signal interrupts the wait. The result is the exit code, or -1 when a signal
    // ended the child.
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// One request on a connection of its own.
template <class Stream>
http::response<http::string_body> exchange(Stream& stream, http::request<http::string_body>& request) {
    // The request carries keep_alive(false), so one write and one read make up the whole exchange
    // on this stream.
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response;
}

}  // namespace

DevService::DevService(bool tls, std::vector<std::string> extraArgs) {
    // Port 0 lets the system choose a free port, so the printed line is the only way to learn the
    // address.
    std::vector<std::string> args{SKERROW_DEVSERVICE_BINARY, "--listen", "127.0.0.1:0"};
    if (tls) args.emplace_back("--tls");
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // The pointers refer into args, which outlives posix_spawn below.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    // Standard output goes to the pipe (it prints only the listening line);
    // standard error stays the test's. The stop signals are the defaults.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end. Both original descriptors are then
    // closed in the child, so only its stdout holds the pipe open there.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // The empty set is copied into the attributes here, before the three signals are added, so the
    // child starts with no blocked signals.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGPIPE);
    // Dispositions that the test process ignores would otherwise carry over into the child through
    // exec. Resetting SIGTERM, SIGINT and SIGPIPE to default lets the SIGTERM from Stop end the
    // service even when the test process ignores it.
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error(std::string("failed to start skerrow-devservice: ") + std::strerror(spawned));
    }

    const std::string line = readLine(out[0]);
    ::close(out[0]);
    // On a wrong or empty line the child is killed and reaped so no process outlives the failed
    // constructor; status_ then usually holds -1, or the exit code when the child had already
    // exited.
    if (!line.starts_with(kListeningPrefix)) {
        ::kill(pid_, SIGKILL);
        stopped_ = true;
        status_ = waitFor(pid_);
        throw std::runtime_error("skerrow-devservice did not start (exit status " + std::to_string(status_) +
                                 "); it printed: " + line);
    }
    // A line without the expected prefix never reaches this point, so baseURL_ is set only on
    // success.
    baseURL_ = line.substr(kListeningPrefix.size());
}

DevService::~DevService() { Stop(); }

// stopped_ makes later calls, including the one from the destructor, return the saved status
// without signalling again. The status is 0 or another exit code when the service handles SIGTERM
// and exits, and -1 when the signal ends it.
int DevService::Stop() {
    if (!stopped_) {
        ::kill(pid_, SIGTERM);
        status_ = waitFor(pid_);
        stopped_ = true;
    }
    return status_;
}

std::string DevService::Admin(const std::string& method, const std::string& path, const std::string& body) const {
    // The base URL is parsed again on each call to get the host, port and scheme for the
    // connection.
    const auto url = boost::urls::parse_uri(baseURL_);
    if (!url) throw std::runtime_error("invalid base URL " + baseURL_);
    const std::string host = url->host_address();
    const std::string port = url->port();

    // The 11 selects HTTP/1.1. prepare_payload sets Content-Length from the body, and a
    // Content-Type header is sent only with a non-empty body.
    http::request<http::string_body> request(http::string_to_verb(method), path, 11);
    request.set(http::field::host, url->encoded_host_and_port());
    if (!body.empty()) request.set(http::field::content_type, "application/json");
    request.body() = body;
    request.keep_alive(false);
    request.prepare_payload();

    http::response<http::string_body> response;
    try {
        // Each call gets its own io_context and connection, so calls share no state and the object
        // can stay const.
        net::io_context ioc;
        const auto endpoints = tcp::resolver(ioc).resolve(host, port);
        if (url->scheme() == "https") {
            ssl::context context(ssl::context::tls_client);
            context.set_verify_mode(ssl::verify_none);  // the service's certificate is self-signed
            beast::ssl_stream<beast::tcp_stream> stream(ioc, context);
            beast::get_lowest_layer(stream).connect(endpoints);
            stream.handshake(ssl::stream_base::client);
            response = exchange(stream, request);
        } else {
            beast::tcp_stream stream(ioc);
            stream.connect(endpoints);
            response = exchange(stream, request);
        }
    } catch (const std::exception& e) {
        // Resolve, connect, handshake, write and read errors are all rethrown with the method and
        // path in front, for example "GET /_admin/sessions failed: ...".
        throw std::runtime_error(method + " " + path + " failed: " + e.what());
    }
    // Only a status from 200 to 299 returns the body; anything else throws with the status and
    // body.
    if (response.result_int() < 200 || response.result_int() > 299) {
        throw std::runtime_error(method + " " + path + " answered " + std::to_string(response.result_int()) + ": " +
                                 response.body());
    }
    return response.body();
}

std::string DevService::RegistrationToken(const std::string& scope) const {
    return mintToken("/_admin/registration-token", scope);
}

std::string DevService::RemoveToken(const std::string& scope) const { return mintToken("/_admin/remove-token", scope); }

std::string DevService::ServiceToken(const std::string& scope) const {
    return mintToken("/_admin/service-token", scope);
}

// The patch is sent unchanged as the PUT body.
void DevService::SetConfig(const std::string& patch) const { Admin("PUT", "/_admin/config", patch); }

std::int64_t DevService::EnqueueMessage(const std::string& runnerName, const std::string& messageType,
                                        const std::string& body, std::optional<bool> encrypt) const {
    boost::json::object request{{"messageType", messageType}, {"body", body}};
    // The "encrypt" key is sent only when a value is given.
    if (encrypt) request["encrypt"] = *encrypt;
    // pchars encoding keeps the runner name a single path segment: a "/" becomes %2F and a space
    // %20.
    const auto path = "/_admin/runners/" + std::string(boost::urls::encode(runnerName, boost::urls::pchars)) +
                      "/messages";
    // Malformed JSON in the answer, or a missing or non-integer "messageId", throws.
    const auto answer = boost::json::parse(Admin("POST", path, boost::json::serialize(request)));
    return answer.at("messageId").as_int64();
}

DevService::QueuedJob DevService::QueueJob(const std::string& runnerName, const std::string& messageJSON,
                                           const std::string& kind, bool results, bool liveFeed) const {
    // messageJSON is parsed so it is embedded as a JSON value rather than as a string; invalid
    // JSON throws before any request is sent.
    boost::json::object request{{"message", boost::json::parse(messageJSON)},
                                {"kind", kind},
                                {"results", results},
                                {"live_feed", liveFeed}};
    const auto path = "/_admin/runners/" + std::string(boost::urls::encode(runnerName, boost::urls::pchars)) + "/jobs";
    const auto answer = boost::json::parse(Admin("POST", path, boost::json::serialize(request)));
    // Each field is read with at() and a fixed type, so a missing or differently typed field
    // throws.
    return QueuedJob{
        .PlanID = std::string(answer.at("plan_id").as_string()),
        .JobID = std::string(answer.at("job_id").as_string()),
        .RequestID = answer.at("request_id").as_int64(),
        .RunnerRequestID = std::string(answer.at("runner_request_id").as_string()),
        .MessageID = answer.at("message_id").as_int64(),
    };
}

std::string DevService::Sessions() const { return Admin("GET", "/_admin/sessions"); }

void DevService::ExpireSession(const std::string& runnerName) const {
    Admin("POST", "/_admin/sessions/expire", boost::json::serialize(boost::json::object{{"runner", runnerName}}));
}

void DevService::DenyAccess(const std::string& runnerName, int count) const {
    Admin("POST", "/_admin/sessions/deny",
          boost::json::serialize(boost::json::object{{"runner", runnerName}, {"count", count}}));
}

std::string DevService::Job(const std::string& planId) const {
    return Admin("GET", "/_admin/jobs/" + std::string(boost::urls::encode(planId, boost::urls::pchars)));
}

std::vector<DevService::LiveBatch> DevService::LiveBatches(const std::string& planId) const {
    std::vector<LiveBatch> batches;
    const auto job = boost::json::parse(Job(planId));
    // Unlike "feed_closes" in FeedCloses, "live_lines" is optional: without it the result is
    // empty.
    const auto* live = job.as_object().if_contains("live_lines");
    if (live == nullptr) return batches;
    for (const auto& record : live->as_array()) {
        for (const auto& batch : record.at("batches").as_array()) {
            LiveBatch parsed{.RecordID = std::string(record.at("record_id").as_string()), .StartLine = {}, .Lines = {}};
            // StartLine stays empty unless the batch holds an integer there, for example when it
            // is absent or null.
            if (const auto* start = batch.as_object().if_contains("StartLine"); start && start->is_int64()) {
                parsed.StartLine = start->as_int64();
            }
            for (const auto& line : batch.at("Value").as_array()) parsed.Lines.emplace_back(line.as_string());
            batches.push_back(std::move(parsed));
        }
    }
    return batches;
}

std::vector<std::pair<std::int64_t, std::string>> DevService::FeedCloses(const std::string& planId) const {
    std::vector<std::pair<std::int64_t, std::string>> closes;
    const auto job = boost::json::parse(Job(planId));
    // "feed_closes" must be present, otherwise at() throws.
    for (const auto& close : job.at("feed_closes").as_array()) {
        closes.emplace_back(close.at("code").as_int64(), std::string(close.at("reason").as_string()));
    }
    return closes;
}

void DevService::RefuseFeed(int status, int count) const {
    // The fault is registered for the "/_feed" path, so it applies only to live feed upgrades.
    Admin("POST", "/_admin/faults",
          boost::json::serialize(boost::json::object{{"path", "/_feed"}, {"status", status}, {"count", count}}));
}

void DevService::DropFeedAfter(int messages) const {
    SetConfig(boost::json::serialize(boost::json::object{{"feed_drop_after", messages}}));
}

std::string DevService::mintToken(const std::string& path, const std::string& scope) const {
    boost::json::object request;
    // An empty scope sends "{}" with no "scope" key, which the header describes as every scope.
    if (!scope.empty()) request["scope"] = scope;
    const auto answer = boost::json::parse(Admin("POST", path, boost::json::serialize(request)));
    return std::string(answer.at("token").as_string());
}

}  // namespace skerrow::testing
