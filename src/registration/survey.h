// Questions to the operator during configure and remove.
#pragma once

#include <string>
#include <vector>

namespace skerrow::registration {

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

}  // namespace skerrow::registration
