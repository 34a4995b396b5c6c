// The structured logger: entries with a time, a level, a message and ordered
// fields, written through a per-logger formatter to a per-logger output.
//
//     log::Default().WithField("job", name).Infof("started in {}", dir);
//
// Fatal writes its entry and ends the process with status 1. Panic writes its
// entry and throws PanicError: a program fault that a caller may catch and
// recover from.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "common/error.h"
#include "common/log_field.h"

namespace common::log {

// From most to least severe; a logger writes the entries at its level and
// the more severe ones.
enum class Level : uint8_t { Panic, Fatal, Error, Warn, Info, Debug, Trace };

// "panic", "fatal", "error", "warning", "info", "debug", "trace".
std::string_view LevelName(Level level);
// The names of LevelName, and "warn", ignoring case.
Result<Level> ParseLevel(std::string_view text);

class PanicError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {
// Flushes the standard streams and ends the process with status 1, without
// running the destructors of static objects that other threads may still use.
[[noreturn]] void EndProcessAfterFatal();
}  // namespace detail

// The logging operations of Logger and Entry. Self supplies
// IsLevelEnabled(Level) and Log(Level, std::string). A message is formatted
// only when its level is enabled.
template <class Self>
class Emitter {
public:
    void Trace(std::string_view message) const { emit(Level::Trace, message); }
    template <class... Args>
    void Tracef(fmt::format_string<Args...> format, Args&&... args) const {
        emitf(Level::Trace, format, std::forward<Args>(args)...);
    }
    void Debug(std::string_view message) const { emit(Level::Debug, message); }
    template <class... Args>
    void Debugf(fmt::format_string<Args...> format, Args&&... args) const {
        emitf(Level::Debug, format, std::forward<Args>(args)...);
    }
    void Info(std::string_view message) const { emit(Level::Info, message); }
    template <class... Args>
    void Infof(fmt::format_string<Args...> format, Args&&... args) const {
        emitf(Level::Info, format, std::forward<Args>(args)...);
    }
    void Warn(std::string_view message) const { emit(Level::Warn, message); }
    template <class... Args>
    void Warnf(fmt::format_string<Args...> format, Args&&... args) const {
        emitf(Level::Warn, format, std::forward<Args>(args)...);
    }
    void Error(std::string_view message) const { emit(Level::Error, message); }
    template <class... Args>
    void Errorf(fmt::format_string<Args...> format, Args&&... args) const {
        emitf(Level::Error, format, std::forward<Args>(args)...);
    }

    [[noreturn]] void Fatal(std::string_view message) const {
        emit(Level::Fatal, message);
        detail::EndProcessAfterFatal();
    }
    template <class... Args>
    [[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) const {
        Fatal(fmt::format(format, std::forward<Args>(args)...));
    }
    [[noreturn]] void Panic(std::string_view message) const {
        emit(Level::Panic, message);
        throw PanicError(std::string(message));
    }
    template <class... Args>
    [[noreturn]] void Panicf(fmt::format_string<Args...> format, Args&&... args) const {
        Panic(fmt::format(format, std::forward<Args>(args)...));
    }

private:
    const Self& self() const { return static_cast<const Self&>(*this); }
    void emit(Level level, std::string_view message) const {
        if (self().IsLevelEnabled(level)) self().Log(level, std::string(message));
    }
    template <class... Args>
    void emitf(Level level, fmt::format_string<Args...> format, Args&&... args) const {
        if (self().IsLevelEnabled(level)) self().Log(level, fmt::format(format, std::forward<Args>(args)...));
    }
};

class Logger;

// One log record, and a logger that adds its fields to every entry it logs.
// Logging from an entry never changes it: each call writes a copy stamped
// with the time, the level and the message.
class Entry : public Emitter<Entry> {
public:
    Entry() = default;
    explicit Entry(std::shared_ptr<const Logger> logger) : logger(std::move(logger)) {}

    // The logger that writes this entry's logs; without one they are dropped.
    std::shared_ptr<const Logger> logger;
    std::chrono::system_clock::time_point time;
    Level level = Level::Info;
    std::string message;
    Fields fields;

    // The value of the field with this key, or nullptr.
    const FieldValue* Find(std::string_view key) const;
    // A copy with the field set: an existing key keeps its place and takes
    // the new value, a new key goes last.
    Entry WithField(std::string key, FieldValue value) const;
    Entry WithFields(const Fields& more) const;

    bool IsLevelEnabled(Level at) const;
    void Log(Level at, std::string text) const;
};

// Turns an entry into the bytes written for it (a whole line, line end
// included). A logger calls Format under its lock, so a formatter used by one
// logger needs no lock of its own; one shared by several loggers does. A
// formatter (or an output) must not log through the logger that calls it, and
// must not keep entries, which hold their logger alive.
class Formatter {
public:
    virtual ~Formatter() = default;
    virtual std::string Format(const Entry& entry) = 0;
};

// Where a logger writes: called once per entry with the entry's whole text.
using Output = std::function<void(std::string_view bytes)>;

// Writes to the stream and flushes it. The stream must outlive the output.
Output StreamOutput(std::ostream& stream);

// Loggers are shared (entries keep theirs alive) and safe to use from any
// thread: an entry is formatted and written under the logger's lock, so lines
// of concurrent writers never mix and a formatter sees entries in the order
// they are written.
class Logger : public Emitter<Logger>, public std::enable_shared_from_this<Logger> {
public:
    // Writes to standard error at Info level with a TextFormatter.
    static std::shared_ptr<Logger> New();
    static std::shared_ptr<Logger> New(Output output, Level level, std::shared_ptr<Formatter> formatter);

    void SetOutput(Output output);
    void SetLevel(Level level);
    void SetFormatter(std::shared_ptr<Formatter> formatter);
    Level GetLevel() const { return level_.load(std::memory_order_relaxed); }
    std::shared_ptr<Formatter> GetFormatter() const;
    Output GetOutput() const;

    bool IsLevelEnabled(Level level) const { return level <= GetLevel(); }
    Entry WithField(std::string key, FieldValue value) const;
    Entry WithFields(const Fields& fields) const;
    void Log(Level level, std::string message) const;

private:
    friend class Entry;

    Logger(Output output, Level level, std::shared_ptr<Formatter> formatter);
    void write(const Entry& entry) const;

    std::atomic<Level> level_;
    mutable std::mutex mu_;
    Output output_;                         // guarded by mu_
    std::shared_ptr<Formatter> formatter_;  // guarded by mu_
};

// The process-wide logger: standard error, Info level, TextFormatter until
// changed with its setters. It lives until the process ends.
Logger& Default();

}  // namespace common::log
