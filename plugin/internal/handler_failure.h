// How the plugin runtime contains a handler that fails with an exception while the host runs
// it (an event delivery, a scheduled call, a timer tick): one error line in the "DBG" group,
// "Plugin runtime: <what> failed: <reason>", and nothing further reaches the host.
//
//   internal::RunHandler("a resource handler", [&] { handler(event); });
//
// Stateless; any thread (the line goes through the logging core's own lock).
#pragma once

#include <exception>

namespace Brox::Client::internal {

// The one line logged when a handler run from the host fails; a null `what` is "(unnamed)".
void LogHandlerFailure(const char* what, const char* reason) noexcept;

// Runs `call`; an exception it throws is logged and goes no further.
template <typename F>
void RunHandler(const char* what, F&& call) noexcept {
    try {
        call();
    } catch (const std::exception& error) {
        LogHandlerFailure(what, error.what());
    } catch (...) {
        LogHandlerFailure(what, "unknown exception");
    }
}

}  // namespace Brox::Client::internal
