// Linux has no counterpart of the target's event-tracing facility: there is no backend, and
// the trace providers stay unregistered.
#include "core/platform/tracing.h"

namespace Brox::Platform {

const TraceBackend* SystemTraceBackend() noexcept {
    return nullptr;
}

}  // namespace Brox::Platform
