// The requests and answers the service handles, free of the server library:
// a request with its decoded path segments, query and headers, an answer
// with its status, body and an optional delay before it is sent, and the
// receiver of an accepted WebSocket connection's messages.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace skerrow::devservice {

using NameValues = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;                 // "GET", "POST", ...
    std::string path;                   // the path as sent, still percent-encoded
    std::vector<std::string> segments;  // the path's segments, decoded
    std::string rawQuery;               // the query as sent, without "?"
    NameValues query;                   // decoded query entries in order
    NameValues headers;                 // in order, names as sent
    std::string body;
    std::string baseURL;        // scheme and authority the client used: "http://127.0.0.1:8080"
    bool fromLoopback = false;  // the peer's address is a loopback address
    // Ends when the client goes away before its answer is sent; a handler
    // that holds a request back watches it.
    common::Context context = common::Context::Background();

    // The first header with this name (ignoring case), or nothing.
    std::optional<std::string> Header(std::string_view name) const;
    // The first query entry with this name (exact), or nothing.
    std::optional<std::string> Query(std::string_view name) const;
    // The credential of an "Authorization: <scheme> <credential>" header whose
    // scheme equals scheme ignoring case; nothing when absent or another scheme.
    std::optional<std::string> Credential(std::string_view scheme) const;
};

struct Response {
    int status = 200;
    std::string contentType;  // empty: no body
    std::string body;
    std::chrono::milliseconds delay{0};  // held back this long before it is sent
    NameValues headers;                  // further headers ("Location")
    // A fault: the length declared when it is not the body's; the
    // connection closes after the body.
    std::optional<std::size_t> declaredLength;

    static Response JSON(int status, std::string body);
    static Response NoContent();
    // {"message": message} with the status.
    static Response Message(int status, std::string_view message);
};

// Sends the answer to a request; called once, from any thread.
using Responder = std::function<void(Response)>;

// What takes an accepted WebSocket connection: its text messages, one at a
// time and in order (false drops the connection at once, without a close
// handshake), then how it ended, once: the close frame's code and reason, or
// 1006 and no reason when it ended without one.
struct FeedReceiver {
    std::function<bool(std::string_view message)> Message;
    std::function<void(int code, std::string_view reason)> Closed;
};

// Decodes an "application/x-www-form-urlencoded" text (a query or a form
// body): "+" stands for a blank, percent escapes are decoded.
common::Result<NameValues> ParseQuery(std::string_view text);

// Fills the request's path, segments, raw query and query from a request
// target in origin form ("/a/b?x=1").
common::Status ParseTarget(std::string_view target, Request& request);

}  // namespace skerrow::devservice
