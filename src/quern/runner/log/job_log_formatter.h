// The engine's console formatter: one line per entry, labelled with the job,
// plain or in colour.
#pragma once

#include <string>
#include <string_view>

#include "common/log.h"

namespace quern::runner {

//   plain:    "[job] message", "[job]   | output line", "*DRYRUN* [job] message"
// (each line of a batch of output on a console line of its own)
//   coloured: the same with ANSI colours; debug entries say "[DEBUG] ".
// The label is the entry's "jobID" with logPrefixJobID, else its "job".
class JobLogFormatter : public common::log::Formatter {
public:
    JobLogFormatter(int color, bool logPrefixJobID, bool colored)
        : color_(color), logPrefixJobID_(logPrefixJobID), colored_(colored) {}
    std::string Format(const common::log::Entry& entry) override;

private:
    // The console line of the entry with this message.
    std::string formatLine(const common::log::Entry& entry, std::string_view message) const;

    int color_;
    bool logPrefixJobID_;
    bool colored_;
};

// Whether entries written to an output are coloured: with CLICOLOR_FORCE set,
// unless it is "0"; else not when CLICOLOR is "0"; else when the output is a
// terminal.
bool ColoredOutput(bool outputIsTerminal);

}  // namespace quern::runner
