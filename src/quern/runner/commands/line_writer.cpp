/*
 * Splits a byte stream into lines, runs each line through a chain of handlers and gathers the
 * lines they pass into batches for one output call. Write cuts the complete lines, joining the
 * first one to any tail left over from earlier writes. The tail (pending_) and the batch (batch_)
 * live on between writes. NewLineWriter keeps one LineWriter behind a shared_ptr captured by the
 * function it returns, so copies of that function share this state.
 */
#include "quern/runner/commands/line_writer.h"

#include <memory>
#include <string>

#include "common/strings.h"

namespace quern::runner {

namespace {

class LineWriter {
public:
    LineWriter(std::vector<LineHandler> handlers, LinesHandler output)
        : handlers_(std::move(handlers)), output_(std::move(output)) {}

    common::Status Write(std::string_view bytes) {
        // Each piece keeps its "\n". For example, with "ab" pending, the write "c\nd" handles
        // "abc\n" and leaves "d" pending.
        for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
            auto piece = bytes.substr(0, end + 1);
            bytes.remove_prefix(end + 1);
            if (pending_.empty()) {
                handle(piece);
            } else {
                pending_.append(piece);
                handle(pending_);
                pending_.clear();
            }
        }
        pending_.append(bytes);
        // The loop repeats, so a tail of several times the limit is cut into several lines, each
        // given a "\n".
        while (pending_.size() > kMaxPendingLine) {
            auto cut = common::LineBreakPoint(pending_, kMaxPendingLine);
            auto line = pending_.substr(0, cut) + "\n";
            pending_.erase(0, cut);
            handle(line);
        }
        flush();
        return {};
    }

private:
    void handle(std::string_view line) {
        // The batch goes out before the handlers see the command, so whatever a handler logs for
        // it follows the output printed before it.
        if (line.starts_with("::") || line.starts_with("##[")) flush();
        for (const auto& handler : handlers_) {
            // A handler that returns false ends the chain and keeps the line out of the batch.
            if (!handler(line)) return;
        }
        // Without output, lines reach only the handlers.
        if (output_) batch_.append(line);
    }

    void flush() {
        if (batch_.empty()) return;
        output_(batch_);
        batch_.clear();
    }

    std::vector<LineHandler> handlers_;
    LinesHandler output_;
    std::string pending_;  // the line not yet finished
    std::string batch_;    // lines passed on to output at the next flush
};

}  // namespace

common::Writer NewLineWriter(std::vector<LineHandler> handlers, LinesHandler output) {
    auto writer = std::make_shared<LineWriter>(std::move(handlers), std::move(output));
    return [writer](std::string_view bytes) { return writer->Write(bytes); };
}

}  // namespace quern::runner
