/*
 * Builds and takes apart URLs: query escaping, encoding of multi-valued parameters, and lexical
 * path cleaning. A URL type is parsed with Boost.URL into separate parts that String reassembles,
 * and JoinPath runs the joined path through CleanPath.
 */
#include "common/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/core.h>

namespace common::url {

std::string QueryEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Unreserved characters stay as they are, a space becomes '+', and every other byte
        // becomes %XX in upper-case hex, so "a b&c" gives "a+b%26c".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string Encode(const Values& values) {
    std::string out;
    for (const auto& [key, list] : values) {
        // Each value of a key becomes its own pair, and a key with no values adds nothing.
        for (const auto& value : list) {
            if (!out.empty()) out += '&';
            out += QueryEscape(key);
            out += '=';
            out += QueryEscape(value);
        }
    }
    return out;
}

std::string CleanPath(std::string_view path) {
    if (path.empty()) return {};
    bool rooted = path.front() == '/';
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // The <= allows one more pass after the last slash, so the final segment is handled.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == ".") {
            // nothing
        } else if (segment == "..") {
            // ".." removes the previous segment; at the root it is dropped and in a relative path
            // it is kept, so "a/../../b" gives "../b".
            if (!segments.empty() && segments.back() != "..") segments.pop_back();
            else if (!rooted) segments.push_back(segment);
        } else {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    if (rooted) out.push_back('/');
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out += '/';
        out.append(segments[i]);
    }
    // A path that cleans to nothing becomes ".".
    if (out.empty()) out.push_back('.');
    return out;
}

Result<URL> URL::Parse(std::string_view text) {
    auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed) return Fail(Errorf("parse {:?}: {}", text, parsed.error().message()));
    URL url;
    const auto& view = *parsed;
    url.scheme_ = std::string(view.scheme());
    url.userinfo_ = view.has_userinfo() ? std::string(view.encoded_userinfo()) : std::string();
    url.host_ = std::string(view.encoded_host_and_port());
    url.path_ = std::string(view.path());
    for (const auto& param : view.params()) url.query_[std::string(param.key)].push_back(std::string(param.value));
    url.fragment_ = view.has_fragment() ? std::string(view.fragment()) : std::string();
    return url;
}

void URL::JoinPath(std::string_view element) {
    // An empty path counts as the root, and CleanPath merges the doubled slash: "/api" joined with
    // "v1/../x" gives "/api/x".
    std::string joined = path_.empty() ? "/" : path_;
    joined += '/';
    joined.append(element);
    path_ = CleanPath(joined);
}

std::string URL::String() const {
    boost::urls::url out;
    if (!scheme_.empty()) out.set_scheme(scheme_);
    // A scheme without a host still gets an authority, which is empty.
    if (!host_.empty() || !scheme_.empty()) {
        auto authority = userinfo_.empty() ? host_ : userinfo_ + "@" + host_;
        out.set_encoded_authority(authority);
    }
    out.set_path(path_);
    // The query is rebuilt from query_ by Encode, in the order query_ iterates, rather than copied
    // from the parsed text.
    auto query = Encode(query_);
    if (!query.empty()) out.set_encoded_query(query);
    if (!fragment_.empty()) out.set_fragment(fragment_);
    return std::string(out.buffer());
}

}  // namespace common::url
