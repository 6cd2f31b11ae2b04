// The plugin runtime's debug traces of subscription, delivery and publication. They are kept
// at their places in the code, with their texts, but write nothing.
//
//   internal::DebugTrace("Subscribing to event: %s", name);
//
// Stateless; any thread.
#pragma once

namespace Brox::Client::internal {

template <typename... Args>
void DebugTrace(const char* /*format*/, const Args&... /*args*/) noexcept {}

}  // namespace Brox::Client::internal
