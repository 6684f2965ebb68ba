#pragma once
// The failure every tool reports the same way: a message that names the file and the place in
// it (a JSON path such as /channels/2/links/0 or a byte offset), so that a user can go there.
#include <stdexcept>
#include <string>

namespace orvtools {

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace orvtools
