// Fuzzes the decoding of settings files and wire records (JSON records with
// nested records, lists, optionals and the property forms) and writes what
// decoded back out: neither may crash, and the written text must decode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.h"
#include "protocol/runner_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    skerrow::protocol::RunnerSettings settings;
    if (!common::json::Unmarshal(text, settings)) return 0;
    auto written = common::json::Marshal(settings, 4);
    skerrow::protocol::RunnerSettings again;
    if (!common::json::Unmarshal(written, again)) std::abort();
    if (common::json::Marshal(again, 4) != written) std::abort();
    return 0;
}
