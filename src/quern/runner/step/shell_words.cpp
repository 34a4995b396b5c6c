/*
 * Splits a command line in one pass, building the current word and pushing it when a blank or the
 * end of the line closes it. Each branch of the loop consumes one construct (a blank, a backslash
 * escape, a single-quoted run or a double-quoted run) and moves i past it. The inWord flag, not
 * the word's length, decides whether a word is pushed, so empty quotes still yield a word.
 */
#include "quern/runner/step/shell_words.h"

#include "common/strings.h"

namespace quern::runner {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The characters a backslash escapes inside double quotes.
bool escapedInDoubleQuotes(char c) { return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n'; }

}  // namespace

common::Result<std::vector<std::string>> SplitShellWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;  // a word has begun, maybe still empty (after "")
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (isBlank(c)) {
            // A run of blanks pushes only once, since inWord is cleared after the first.
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        if (c == '\\') {
            if (i + 1 == line.size()) {
                return common::Fail(common::Errorf("invalid command line {}: it ends with a backslash",
                                                   common::Quote(line)));
            }
            char next = line[++i];
            // The backslash and line feed vanish without setting inWord, so on their own they
            // start no word.
            if (next == '\n') continue;  // a line continuation
            word.push_back(next);
            inWord = true;
            continue;
        }
        if (c == '\'') {
            auto end = line.find('\'', i + 1);
            if (end == std::string_view::npos) {
                return common::Fail(common::Errorf("invalid command line {}: unterminated single quote",
                                                   common::Quote(line)));
            }
            // For 'ab' at i=0, end=3, so substr(1, 2) appends ab and i jumps to the closing quote.
            word.append(line.substr(i + 1, end - i - 1));
            inWord = true;
            i = end;
            continue;
        }
        if (c == '"') {
            size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                // A backslash before any other character is not skipped and is pushed itself, so a
                // backslash followed by a is kept as both characters.
                if (line[j] == '\\' && j + 1 < line.size() && escapedInDoubleQuotes(line[j + 1])) {
                    ++j;
                    // An escaped line feed drops both the backslash and the line feed.
                    if (line[j] == '\n') continue;
                }
                word.push_back(line[j]);
            }
            // Reaching the end of the line means no closing double quote was found.
            if (j == line.size()) {
                return common::Fail(common::Errorf("invalid command line {}: unterminated double quote",
                                                   common::Quote(line)));
            }
            inWord = true;
            i = j;
            continue;
        }
        word.push_back(c);
        inWord = true;
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace quern::runner
