// The `quern` command: the engine's own command-line tool.
#pragma once

#include <iosfwd>
#include <string>

namespace quern::cli {

// Parses the command line and runs the chosen command; the exit status.
int Execute(int argc, char** argv);

struct EvalOptions {
    std::string Expression;    // the text between "${{" and "}}"
    std::string ContextsFile;  // empty: the contexts come from input
};

// `quern eval`: evaluates one expression against the contexts (a JSON
// object, each top-level key a context, from the file or else from input
// unless input is a terminal) and writes one JSON line to output:
// {"kind":"<kind>","value":<value>}, or {"error":"<message>"} and status 1.
int RunEval(const EvalOptions& options, std::istream& input, bool inputIsTerminal, std::ostream& output);

}  // namespace quern::cli
