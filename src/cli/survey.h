// The terminal prompts of configure and remove.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "registration/survey.h"

namespace skerrow::cli {

// Prompts on a terminal. When there is no terminal, or the answer cannot be
// read or makes no sense, it says so and takes the default (for a multiple
// choice: every option).
class Interactive : public registration::Survey {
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
