// The default formatter: one logfmt line per entry.
#pragma once

#include "common/log.h"

namespace common::log {

// time="2006-01-02T15:04:05.000Z" level=info msg="job started" job=build
// The time is UTC with milliseconds; fields follow in their order. A value
// is quoted (Go style) when it is empty or holds anything other than ASCII
// letters, digits and "-._/@^+".
class TextFormatter : public Formatter {
public:
    std::string Format(const Entry& entry) override;
};

}  // namespace common::log
