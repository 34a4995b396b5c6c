// Questions to the operator during configure and remove.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace skerrow::cli {

class Survey {
public:
    virtual ~Survey() = default;
    // A line of text; the default when the answer is empty.
    virtual std::string GetInput(const std::string& message, const std::string& defaultValue) = 0;
    // One of options.
    virtual std::string GetSelectInput(const std::string& message, const std::vector<std::string>& options,
                                       const std::string& defaultValue) = 0;
    // Any number of options.
    virtual std::vector<std::string> GetMultiSelectInput(const std::string& message,
                                                         const std::vector<std::string>& options) = 0;
};

// Prompts on a terminal. When there is no terminal, or the answer cannot be
// read or makes no sense, it says so and takes the default (for a multiple
// choice: every option).
class Interactive : public Survey {
public:
    Interactive(std::istream& in, std::ostream& out, bool terminal);
    // Standard input and output; a terminal when both are one.
    static Interactive OnStandardStreams();

    std::string GetInput(const std::string& message, const std::string& defaultValue) override;
    std::string GetSelectInput(const std::string& message, const std::vector<std::string>& options,
                               const std::string& defaultValue) override;
    std::vector<std::string> GetMultiSelectInput(const std::string& message,
                                                 const std::vector<std::string>& options) override;

private:
    bool readLine(std::string& line);

    std::istream& in_;
    std::ostream& out_;
    bool terminal_;
};

}  // namespace skerrow::cli
