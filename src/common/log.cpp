/*
 * Implements the logger. Both Logger and Entry log through Entry::Log, which checks the level,
 * stamps a copy of the entry with time, level and message, and hands it to Logger::write. write
 * formats and outputs under the logger's mutex, which also guards swapping the output and
 * formatter. The level is an atomic read without the lock. Fields are kept in a vector, so lookup
 * and update by key are linear scans.
 */
#include "common/log.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "common/log_text_formatter.h"
#include "common/strings.h"

namespace common::log {

namespace {

// Indexed by the numeric value of Level, so this order must match the enum's.
constexpr std::array<std::string_view, 7> kLevelNames = {"panic", "fatal", "error", "warning",
                                                         "info",  "debug", "trace"};

// A repeated key overwrites in place and keeps its position; only a new key is appended.
void setField(Fields& fields, std::string key, FieldValue value) {
    for (auto& field : fields) {
        if (field.key == key) {
            field.value = std::move(value);
            return;
        }
    }
    fields.push_back({std::move(key), std::move(value)});
}

}  // namespace

// at() throws std::out_of_range for a value outside the enum.
std::string_view LevelName(Level level) { return kLevelNames.at(static_cast<size_t>(level)); }

Result<Level> ParseLevel(std::string_view text) {
    if (EqualFold(text, "warn")) return Level::Warn;
    for (size_t i = 0; i < kLevelNames.size(); ++i) {
        // The matching index is cast back to Level, e.g. "DEBUG" matches index 5, Level::Debug.
        if (EqualFold(text, kLevelNames[i])) return static_cast<Level>(i);
    }
    return Fail(Errorf("not a valid log level: {}", Quote(text)));
}

namespace detail {

void EndProcessAfterFatal() {
    std::cout.flush();
    std::cerr.flush();
    // fflush(nullptr) flushes every C stream; _Exit then skips atexit handlers and static
    // destructors.
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace detail

const FieldValue* Entry::Find(std::string_view key) const {
    for (const auto& field : fields) {
        if (field.key == key) return &field.value;
    }
    return nullptr;
}

Entry Entry::WithField(std::string key, FieldValue value) const {
    Entry derived = *this;
    setField(derived.fields, std::move(key), std::move(value));
    return derived;
}

Entry Entry::WithFields(const Fields& more) const {
    Entry derived = *this;
    for (const auto& field : more) setField(derived.fields, field.key, field.value);
    return derived;
}

// An entry without a logger reports every level as disabled, so its logs are dropped.
bool Entry::IsLevelEnabled(Level at) const { return logger && logger->IsLevelEnabled(at); }

void Entry::Log(Level at, std::string text) const {
    if (!IsLevelEnabled(at)) return;
    // Logging works on a copy, so the entry can be reused for further calls.
    Entry written = *this;
    written.time = std::chrono::system_clock::now();
    written.level = at;
    written.message = std::move(text);
    // write is private to Logger; Entry reaches it as a friend.
    logger->write(written);
}

Output StreamOutput(std::ostream& stream) {
    // The stream is captured by reference, and the flush after each write makes every entry
    // visible at once.
    return [&stream](std::string_view bytes) {
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        stream.flush();
    };
}

std::shared_ptr<Logger> Logger::New() {
    return New(StreamOutput(std::cerr), Level::Info, std::make_shared<TextFormatter>());
}

std::shared_ptr<Logger> Logger::New(Output output, Level level, std::shared_ptr<Formatter> formatter) {
    // new is used rather than make_shared because the constructor is private.
    return std::shared_ptr<Logger>(new Logger(std::move(output), level, std::move(formatter)));
}

Logger::Logger(Output output, Level level, std::shared_ptr<Formatter> formatter)
    : level_(level), output_(std::move(output)), formatter_(std::move(formatter)) {}

void Logger::SetOutput(Output output) {
    const std::lock_guard lock(mu_);
    output_ = std::move(output);
}

void Logger::SetLevel(Level level) { level_.store(level, std::memory_order_relaxed); }

void Logger::SetFormatter(std::shared_ptr<Formatter> formatter) {
    const std::lock_guard lock(mu_);
    formatter_ = std::move(formatter);
}

std::shared_ptr<Formatter> Logger::GetFormatter() const {
    const std::lock_guard lock(mu_);
    return formatter_;
}

Output Logger::GetOutput() const {
    const std::lock_guard lock(mu_);
    return output_;
}

Entry Logger::WithField(std::string key, FieldValue value) const {
    // shared_from_this needs the logger to be owned by a shared_ptr, which New guarantees.
    return Entry(shared_from_this()).WithField(std::move(key), std::move(value));
}

Entry Logger::WithFields(const Fields& fields) const { return Entry(shared_from_this()).WithFields(fields); }

void Logger::Log(Level level, std::string message) const { Entry(shared_from_this()).Log(level, std::move(message)); }

void Logger::write(const Entry& entry) const {
    const std::lock_guard lock(mu_);
    // With a null formatter or an empty output, the entry is silently dropped.
    if (!formatter_ || !output_) return;
    output_(formatter_->Format(entry));
}

Logger& Default() {
    // Never destroyed, so that threads still logging while the process ends
    // find it intact.
    static const auto* logger = new std::shared_ptr<Logger>(Logger::New());
    return **logger;
}

}  // namespace common::log
