/*
 * Implements the request lookups, the answer constructors and the decoding of request targets and
 * form-encoded text. ParseTarget splits a target into its encoded path, decoded segments and raw
 * query. It then passes the raw query to ParseQuery, whose ordered entries fill Request::query for
 * Query to search.
 */
#include "devservice/server/http_message.h"

#include <boost/url/params_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/url_view.hpp>

#include "common/json.h"
#include "common/strings.h"

namespace skerrow::devservice {

namespace {

struct MessageBody {
    std::string message;
    // Maps the member to the JSON key "message" for common::json::Marshal, as used by
    // Response::Message.
    static constexpr auto JSONFields() {
        return std::make_tuple(common::json::Field{"message", &MessageBody::message});
    }
};

}  // namespace

std::optional<std::string> Request::Header(std::string_view name) const {
    // The scan follows header order, so with a repeated header only the first value is returned.
    for (const auto& [key, value] : headers) {
        if (common::EqualFold(key, name)) return value;
    }
    return std::nullopt;
}

std::optional<std::string> Request::Query(std::string_view name) const {
    for (const auto& [key, value] : query) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::optional<std::string> Request::Credential(std::string_view scheme) const {
    const auto value = Header("Authorization");
    if (!value) return std::nullopt;
    // Example: "  Bearer  abc " trims to "Bearer  abc", and the blank at 6 splits off "Bearer".
    // The rest then trims to "abc". A bare "Bearer" has no blank and gives nothing.
    const std::string_view text = common::TrimSpace(*value);
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos || !common::EqualFold(text.substr(0, blank), scheme)) return std::nullopt;
    return std::string(common::TrimSpace(text.substr(blank + 1)));
}

Response Response::JSON(int status, std::string body) {
    Response response;
    response.status = status;
    response.contentType = "application/json; charset=utf-8";
    response.body = std::move(body);
    return response;
}

Response Response::NoContent() {
    Response response;
    response.status = 204;
    return response;
}

Response Response::Message(int status, std::string_view message) {
    return JSON(status, common::json::Marshal(MessageBody{std::string(message)}));
}

common::Result<NameValues> ParseQuery(std::string_view text) {
    NameValues entries;
    if (text.empty()) return entries;  // no entry, rather than one empty one
    // The whole text is validated before params_view reads it, so a malformed escape such as "%zz"
    // fails the call. "a=1&b=x+y" gives ("a","1") and ("b","x y").
    if (const auto parsed = boost::urls::parse_query(text); !parsed) {
        return common::Fail(common::Errorf("invalid query: {}", parsed.error().message()));
    }
    boost::urls::encoding_opts options;
    options.space_as_plus = true;
    for (const auto& param : boost::urls::params_view(text, options)) entries.emplace_back(param.key, param.value);
    return entries;
}

common::Status ParseTarget(std::string_view target, Request& request) {
    const auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) return common::Fail(common::Errorf("invalid request target: {}", parsed.error().message()));
    // The path stays encoded while the segments are decoded: "/a%2Fb/c" keeps its path but gives
    // the segments "a/b" and "c". When the query fails, path and segments are already set.
    request.path = std::string(parsed->encoded_path());
    request.segments.clear();
    for (const auto& segment : parsed->segments()) request.segments.push_back(segment);
    request.rawQuery = std::string(parsed->encoded_query());
    auto query = ParseQuery(request.rawQuery);
    if (!query) return common::Fail(query.error());
    request.query = std::move(*query);
    return {};
}

}  // namespace skerrow::devservice
