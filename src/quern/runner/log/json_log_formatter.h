// Log entries as JSON, one object per line, for programs that read the
// engine's output.
#pragma once

#include <string>
#include <string_view>

#include "common/log.h"

namespace quern::runner {

// {"level":"info","msg":"...","time":"2006-01-02T15:04:05.000Z", fields...}:
// fields keep their types (lists as arrays, maps as objects) and come after
// the three standard keys, which they do not replace. Each line of a batch
// of output is an object of its own.
class JSONFormatter : public common::log::Formatter {
public:
    std::string Format(const common::log::Entry& entry) override;

private:
    std::string formatLine(const common::log::Entry& entry, std::string_view message) const;
};

}  // namespace quern::runner
