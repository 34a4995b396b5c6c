// Runs a program for a test: arguments, working directory, extra environment
// and standard input in; exit status and combined output back.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace skerrow::testing {

struct ProcessResult {
    int status = -1;     // exit status, or -1 when ended by a signal
    int signal = 0;      // the ending signal, if any
    std::string output;  // standard output and standard error, interleaved
};

struct ProcessOptions {
    std::vector<std::string> args;           // without the program itself
    std::string workingDirectory;            // empty: the test's own
    std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
    std::vector<std::string> unsetEnv;
    std::optional<std::string> input;  // standard input; closed when absent
};

// A running program whose output can be awaited before signalling it.
class Process {
public:
    Process(const std::string& program, const ProcessOptions& options);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // Reads output until it contains text; false when the program ended first.
    bool WaitForOutput(const std::string& text);
    void Signal(int signal);
    ProcessResult Wait();
    // Wait, bounded: nothing when the program has not ended within limit
    // (it keeps running; the destructor kills it).
    std::optional<ProcessResult> WaitFor(std::chrono::milliseconds limit);

private:
    bool readSome();
    // The result of the ended program with its wait status raw.
    ProcessResult finish(int raw);

    int pid_ = -1;
    int outputFd_ = -1;
    std::string output_;
    std::optional<ProcessResult> result_;
};

ProcessResult RunProcess(const std::string& program, const ProcessOptions& options);

}  // namespace skerrow::testing
