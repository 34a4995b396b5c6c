/*
 * Turns route patterns into literal and capture segments and picks the most specific registered
 * route that matches a request's path segments. Plain routes are wrapped into held ones, so
 * Dispatch has one kind of handler to call. Feeds sit in a list of their own. Dispatch and Upgrade
 * both scan in insertion order and replace the best match only for a strictly more specific
 * pattern, so ties go to the route added first.
 */
#include "devservice/server/router.h"

#include "common/log.h"

namespace skerrow::devservice {

// For example "/a/{id}" gives a literal "a" and a capture "id"; "/" gives no segments and matches
// only the empty path.
common::Result<RoutePattern> RoutePattern::Parse(std::string_view pattern) {
    if (!pattern.starts_with('/'))
        return common::Fail(common::Errorf("route pattern {} does not start with /", pattern));
    RoutePattern parsed;
    pattern.remove_prefix(1);
    if (pattern.empty()) return parsed;
    std::size_t start = 0;
    while (true) {
        const auto end = pattern.find('/', start);
        // The last piece runs to the end, so a trailing slash yields a final empty literal: "/a/"
        // becomes "a" and "", which matches only a path whose last segment is empty.
        const auto text = pattern.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        Segment segment{.text = std::string(text), .capture = false};
        if (text.starts_with('{')) {
            // A capture needs a name between its braces, so "{}" and "{x" both fail.
            if (text.size() < 3 || !text.ends_with('}')) {
                return common::Fail(common::Errorf("route pattern /{} has an invalid capture {}", pattern, text));
            }
            segment.text = std::string(text.substr(1, text.size() - 2));
            segment.capture = true;
            for (const auto& other : parsed.segments_) {
                if (other.capture && other.text == segment.text) {
                    return common::Fail(common::Errorf("route pattern /{} names {} twice", pattern, text));
                }
            }
        } else if (text.find_first_of("{}") != std::string_view::npos) {
            return common::Fail(common::Errorf("route pattern /{} has an invalid capture {}", pattern, text));
        }
        parsed.segments_.push_back(std::move(segment));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parsed;
}

std::optional<Captures> RoutePattern::Match(const std::vector<std::string>& segments) const {
    return match(segments, false);
}

std::optional<Captures> RoutePattern::MatchPrefix(const std::vector<std::string>& segments) const {
    return match(segments, true);
}

// Exact matching needs equal lengths; prefix matching needs the path to be at least as long and
// ignores segments past the pattern. Literals compare case-sensitively.
std::optional<Captures> RoutePattern::match(const std::vector<std::string>& segments, bool prefix) const {
    if (segments.size() < segments_.size() || (!prefix && segments.size() != segments_.size())) return std::nullopt;
    Captures captures;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const auto& want = segments_[i];
        if (want.capture) {
            // A capture never takes an empty segment, so "/a/{id}" does not match the path "/a/".
            if (segments[i].empty()) return std::nullopt;
            captures.emplace(want.text, segments[i]);
        } else if (want.text != segments[i]) {
            return std::nullopt;
        }
    }
    return captures;
}

// Dispatch and Upgrade only compare patterns that matched the same path exactly, so both have the
// same length. Example: "/a/{x}" beats "/{y}/b" at the first segment; equal kinds throughout give
// false both ways.
bool RoutePattern::MoreSpecificThan(const RoutePattern& other) const {
    const auto common = std::min(segments_.size(), other.segments_.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (segments_[i].capture != other.segments_[i].capture) return !segments_[i].capture;
    }
    return false;
}

void Router::Add(std::string method, std::string_view pattern, RouteHandler handler) {
    // The wrapper answers through the responder at once and exactly once, with whatever the plain
    // handler returns.
    AddHeld(std::move(method), pattern,
            [handler = std::move(handler)](const Request& request, const Captures& captures, const Responder& respond) {
                respond(handler(request, captures));
            });
}

void Router::AddHeld(std::string method, std::string_view pattern, HeldRouteHandler handler) {
    auto parsed = RoutePattern::Parse(pattern);
    if (!parsed) common::log::Default().Fatal(parsed.error().Message());
    routes_.push_back(Route{std::move(method), std::move(*parsed), std::move(handler)});
}

void Router::AddFeed(std::string_view pattern, FeedRouteHandler handler) {
    auto parsed = RoutePattern::Parse(pattern);
    if (!parsed) common::log::Default().Fatal(parsed.error().Message());
    feeds_.push_back(FeedRoute{*parsed, std::move(handler)});
    // This GET route makes the feed's path count as matched in Dispatch, so a plain GET gets 426
    // and any other method gets 405 rather than 404.
    Add("GET", pattern, [](const Request&, const Captures&) {
        return Response::Message(426, "this is a WebSocket feed: upgrade the connection");
    });
}

std::expected<FeedReceiver, Response> Router::Upgrade(const Request& request) const {
    const FeedRoute* best = nullptr;
    Captures bestCaptures;
    // Feeds use exact matching and ignore the request method; among equally specific feeds, the
    // first added wins.
    for (const auto& feed : feeds_) {
        auto captures = feed.pattern.Match(request.segments);
        if (!captures) continue;
        if (best == nullptr || feed.pattern.MoreSpecificThan(best->pattern)) {
            best = &feed;
            bestCaptures = std::move(*captures);
        }
    }
    if (best == nullptr) return std::unexpected(Response::Message(404, "Not Found"));
    return best->handler(request, bestCaptures);
}

void Router::Dispatch(const Request& request, const Responder& respond) const {
    const Route* best = nullptr;
    Captures bestCaptures;
    bool pathMatched = false;
    for (const auto& route : routes_) {
        auto captures = route.pattern.Match(request.segments);
        if (!captures) continue;
        // This is set before the method test, so a path known under any method turns a miss into
        // 405.
        pathMatched = true;
        if (route.method != request.method) continue;
        if (best == nullptr || route.pattern.MoreSpecificThan(best->pattern)) {
            best = &route;
            bestCaptures = std::move(*captures);
        }
    }
    if (best != nullptr) return best->handler(request, bestCaptures, respond);
    respond(pathMatched ? Response::Message(405, "Method Not Allowed") : Response::Message(404, "Not Found"));
}

}  // namespace skerrow::devservice
