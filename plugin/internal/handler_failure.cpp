#include "plugin/internal/handler_failure.h"

#include "logging/log_print.h"

namespace Brox::Client::internal {

void LogHandlerFailure(const char* what, const char* reason) noexcept {
    LogPrint(LogLevel::Error, kLogGroupDbg, "Plugin runtime: %s failed: %s",
             what != nullptr ? what : "(unnamed)", reason != nullptr ? reason : "");
}

}  // namespace Brox::Client::internal
