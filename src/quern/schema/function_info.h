// The functions an expression may call at a place of the document, with the
// number of arguments each accepts.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quern::schema {

// A function entry's "MAX": no upper bound.
inline constexpr std::int64_t kMaxParameters = std::numeric_limits<std::int32_t>::max();

class FunctionInfo {
public:
    virtual ~FunctionInfo() = default;
    virtual std::string_view GetName() const = 0;
    // The problems of a call with count arguments; none when it is fine.
    virtual std::vector<std::string> Check(std::int64_t count) const = 0;
};

// Between Min and Max arguments.
class BasicFunctionInfo : public FunctionInfo {
public:
    BasicFunctionInfo(std::string name, std::int64_t min, std::int64_t max)
        : Name(std::move(name)), Min(min), Max(max) {}
    std::string_view GetName() const override { return Name; }
    std::vector<std::string> Check(std::int64_t count) const override;

    std::string Name;
    std::int64_t Min;
    std::int64_t Max;
};

// Between Min and Max arguments, and an odd number of them.
class OddFunctionInfo final : public BasicFunctionInfo {
public:
    using BasicFunctionInfo::BasicFunctionInfo;
    std::vector<std::string> Check(std::int64_t count) const override;
};

// The function of a context entry written as name(min,max), max a number or
// "MAX"; nullopt for any other entry.
std::optional<BasicFunctionInfo> ParseFunctionEntry(std::string_view entry);

}  // namespace quern::schema
