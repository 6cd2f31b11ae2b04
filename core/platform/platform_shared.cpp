// The parts of the operating-system seam that are the same on every platform: file names under
// the platform's separator and the process-wide debugger observer.
#include <atomic>
#include <cstddef>
#include <string>

#include "core/platform/internal/platform_shared.h"
#include "core/platform/platform.h"

namespace Brox::Platform {

std::string FileNameOf(const std::string& path) {
    const std::size_t separator = path.rfind(Internal::kPathSeparator);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string ExecutableFileName() {
    return FileNameOf(ExecutablePath());
}

namespace {
std::atomic<DebuggerObserver> g_observer{nullptr};
std::atomic<void*> g_observerContext{nullptr};
}  // namespace

void Internal::NotifyDebuggerObserver(const char* text) noexcept {
    if (DebuggerObserver observer = g_observer.load()) {
        observer(text, g_observerContext.load());
    }
}

void SetDebuggerObserver(DebuggerObserver observer, void* context) noexcept {
    g_observerContext.store(context);
    g_observer.store(observer);
}

}  // namespace Brox::Platform
