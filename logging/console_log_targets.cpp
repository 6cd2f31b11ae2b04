#include "logging/console_log_targets.h"

#include <cstdio>

#include "core/platform/platform.h"
#include "logging/line_format.h"
#include "logging/log_texts.h"

namespace Brox {

BaseConsoleLogTarget::~BaseConsoleLogTarget() {
    Detach();
}

const char* BaseConsoleLogTarget::GetName() const noexcept {
    return LogTexts::kBaseConsoleLogTargetName;
}

bool BaseConsoleLogTarget::Write(const LogRecord& record) {
    char line[kLogLineCapacity];
    FormatLine(line, sizeof line, GetFormat(), &record);
    std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
    WriteLine(line);
    return true;
}

void BaseConsoleLogTarget::Flush() {
    std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
    FlushOutput();
}

// Each concrete target detaches before its own members and hooks go, so that no delivery
// reaches an object that is only partly there.
StdErrLogTarget::~StdErrLogTarget() {
    Detach();
}

const char* StdErrLogTarget::GetName() const noexcept {
    return LogTexts::kStdErrLogTargetName;
}

void StdErrLogTarget::WriteLine(const char* line) {
    std::fputs(line, stderr);
}

void StdErrLogTarget::FlushOutput() {
    std::fflush(stderr);
}

StdOutLogTarget::~StdOutLogTarget() {
    Detach();
}

const char* StdOutLogTarget::GetName() const noexcept {
    return LogTexts::kStdOutLogTargetName;
}

void StdOutLogTarget::SetFlushAfterEachLine(std::int32_t value) noexcept {
    flushAfterEachLine_.store(value, std::memory_order_relaxed);
}

std::int32_t StdOutLogTarget::GetFlushAfterEachLine() const noexcept {
    return flushAfterEachLine_.load(std::memory_order_relaxed);
}

void StdOutLogTarget::WriteLine(const char* line) {
    std::fputs(line, stdout);
    if (GetFlushAfterEachLine() == 1)
        std::fflush(stdout);
}

void StdOutLogTarget::FlushOutput() {
    std::fflush(stdout);
}

DebuggerConsoleLogTarget::~DebuggerConsoleLogTarget() {
    Detach();
}

const char* DebuggerConsoleLogTarget::GetName() const noexcept {
    return LogTexts::kDebuggerConsoleLogTargetName;
}

void DebuggerConsoleLogTarget::WriteLine(const char* line) {
    Platform::DebuggerOutput(line);
}

void DebuggerConsoleLogTarget::FlushOutput() {}

}  // namespace Brox
