// URLs of service calls: path joining with cleaning, and query strings
// encoded with their keys in sorted order.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace common::url {

// Query parameters: each key with its values in order.
using Values = std::map<std::string, std::vector<std::string>>;

// Escapes text for a query: letters, digits and "-_.~" stay, a blank becomes
// "+", every other byte "%XX".
std::string QueryEscape(std::string_view text);
// "k=v&k2=v2" with keys in sorted order.
std::string Encode(const Values& values);

// Cleans a slash-separated path: repeated slashes become one, "." and ".."
// segments are resolved, a trailing slash is dropped; "" stays "" and a path
// that began with "/" keeps it.
std::string CleanPath(std::string_view path);

// An absolute URL taken apart for editing.
class URL {
public:
    static Result<URL> Parse(std::string_view text);

    std::string Path() const { return path_; }
    void SetPath(std::string path) { path_ = std::move(path); }
    // Appends elements to the path and cleans it.
    void JoinPath(std::string_view element);
    std::string Host() const { return host_; }
    void SetHost(std::string host) { host_ = std::move(host); }

    const Values& Query() const { return query_; }
    // Adds values after those already there.
    void AddQuery(const std::string& key, const std::string& value) { query_[key].push_back(value); }
    void SetQuery(const std::string& key, const std::string& value) { query_[key] = {value}; }

    // The URL with its path escaped and its query encoded in sorted key order.
    std::string String() const;

private:
    std::string scheme_;
    std::string userinfo_;
    std::string host_;  // with its port, if any
    std::string path_;  // not escaped
    Values query_;
    std::string fragment_;
};

}  // namespace common::url
