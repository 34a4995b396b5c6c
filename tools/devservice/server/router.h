// Routes requests to handlers by method and path pattern. A pattern is a path
// whose segments are literal or a capture in braces:
//
//     router.Add("DELETE", "/api/v3/repos/{owner}/{repo}/actions/runners/{id}", handler);
//
// A capture matches one whole non-empty segment (decoded) and hands it to the
// handler under its name. When several patterns match a path, the most
// specific wins: the one with a literal where the others capture, compared
// from the first segment on. Feed routes take WebSocket upgrade requests.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "devservice/server/http_message.h"

namespace skerrow::devservice {

using Captures = std::map<std::string, std::string, std::less<>>;
using RouteHandler = std::function<Response(const Request&, const Captures&)>;
// A handler that may hold the request back: it answers through the responder
// exactly once, at once or later from any thread.
using HeldRouteHandler = std::function<void(const Request&, const Captures&, const Responder&)>;
// A handler of WebSocket upgrade requests: the receiver of the connection's
// messages, or the answer that refuses it.
using FeedRouteHandler = std::function<std::expected<FeedReceiver, Response>(const Request&, const Captures&)>;

class RoutePattern {
public:
    // Fails for a pattern that does not start with "/", holds an empty or
    // unclosed capture, or names a capture twice.
    static common::Result<RoutePattern> Parse(std::string_view pattern);

    // The captures when the segments match the pattern exactly.
    std::optional<Captures> Match(const std::vector<std::string>& segments) const;
    // Matches a path prefix: the pattern's segments match the first ones.
    std::optional<Captures> MatchPrefix(const std::vector<std::string>& segments) const;
    // True when this pattern has a literal at the first segment where the
    // two differ in kind (literal against capture).
    bool MoreSpecificThan(const RoutePattern& other) const;

private:
    struct Segment {
        std::string text;  // the literal, or the capture's name
        bool capture = false;
    };
    std::optional<Captures> match(const std::vector<std::string>& segments, bool prefix) const;

    std::vector<Segment> segments_;
};

class Router {
public:
    // Adds a route; an invalid pattern is a program error and ends the process.
    void Add(std::string method, std::string_view pattern, RouteHandler handler);
    void AddHeld(std::string method, std::string_view pattern, HeldRouteHandler handler);
    // Adds a route for WebSocket upgrade requests (GET); a plain request to
    // its path is answered 426.
    void AddFeed(std::string_view pattern, FeedRouteHandler handler);

    // Answers through respond with the most specific route's answer. No
    // pattern matches the path: 404 "Not Found"; patterns match but none for
    // this method: 405.
    void Dispatch(const Request& request, const Responder& respond) const;
    // Hands an upgrade request to the most specific feed route; 404 when
    // none matches the path.
    std::expected<FeedReceiver, Response> Upgrade(const Request& request) const;

private:
    struct Route {
        std::string method;
        RoutePattern pattern;
        HeldRouteHandler handler;
    };
    struct FeedRoute {
        RoutePattern pattern;
        FeedRouteHandler handler;
    };
    std::vector<Route> routes_;
    std::vector<FeedRoute> feeds_;
};

}  // namespace skerrow::devservice
