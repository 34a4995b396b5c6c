#include "quern/runner/commands/line_writer.h"

#include <memory>
#include <string>

#include "common/strings.h"

namespace quern::runner {

namespace {

class LineWriter {
public:
    explicit LineWriter(std::vector<LineHandler> handlers) : handlers_(std::move(handlers)) {}

    common::Status Write(std::string_view bytes) {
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
        while (pending_.size() > kMaxPendingLine) {
            auto cut = common::LineBreakPoint(pending_, kMaxPendingLine);
            auto line = pending_.substr(0, cut) + "\n";
            pending_.erase(0, cut);
            handle(line);
        }
        return {};
    }

private:
    void handle(std::string_view line) const {
        for (const auto& handler : handlers_) {
            if (!handler(line)) break;
        }
    }

    std::vector<LineHandler> handlers_;
    std::string pending_;  // the line not yet finished
};

}  // namespace

common::Writer NewLineWriter(std::vector<LineHandler> handlers) {
    auto writer = std::make_shared<LineWriter>(std::move(handlers));
    return [writer](std::string_view bytes) { return writer->Write(bytes); };
}

}  // namespace quern::runner
