// GCC 12 with the sanitizers reports -Wmaybe-uninitialized inside libstdc++'s regex compiler
// (a std::function member of its state records); the report concerns library code, not ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "remoting/internal/route_expression.h"

namespace Brox::internal {

std::shared_ptr<const std::regex> CompileRouteExpression(const std::string& expression) {
    return std::make_shared<const std::regex>(expression,
                                              std::regex::ECMAScript | std::regex::optimize);
}

}  // namespace Brox::internal
