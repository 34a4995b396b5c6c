// Fuzzes the YAML layer: parse, resolve aliases, write, and read the written
// text again; none may crash, and what was written must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/yaml_alias.h"
#include "common/yaml_emit.h"
#include "common/yaml_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto documents = common::yaml::Parse(text);
    if (!documents) return 0;
    for (auto& document : *documents) {
        if (!common::yaml::ResolveAliases(document)) continue;
        auto written = common::yaml::Emit(document);
        if (!written) continue;
        if (!common::yaml::Parse(*written)) std::abort();
    }
    return 0;
}
