// Compiling a route's regular expression with the standard engine: ECMAScript grammar, the
// optimise option. Kept in a file of its own so that the warning setting the engine's code
// needs stays out of the routing code.
#pragma once

#include <memory>
#include <regex>
#include <string>

namespace Brox::internal {

// Throws std::regex_error when the engine refuses the expression, std::bad_alloc on
// exhaustion.
[[nodiscard]] std::shared_ptr<const std::regex> CompileRouteExpression(
    const std::string& expression);

}  // namespace Brox::internal
