#include "logging/console_log_targets.h"

#include <cstdio>

#include "core/platform/platform.h"
#include "logging/line_format.h"
#include "logging/log_texts.h"

namespace Brox {

BaseConsoleLogTarget::~BaseConsoleLogTarget() {
    // For the targets below this is a second call, since their own destructors have already
    // detached them.
    Detach();
}

const char* BaseConsoleLogTarget::GetName() const noexcept {
    return LogTexts::kBaseConsoleLogTargetName;
}

void BaseConsoleLogTarget::FormatRecord(const LogRecord& record,
                                        char (&line)[kLogLineCapacity]) const noexcept {
    FormatLine(line, sizeof line, GetFormat(), &record);
}

// Each concrete target detaches before its own members and hooks go, so that no delivery
// reaches an object that is only partly there.
StdErrLogTarget::~StdErrLogTarget() {
    Detach();
}

const char* StdErrLogTarget::GetName() const noexcept {
    return LogTexts::kStdErrLogTargetName;
}

bool StdErrLogTarget::Write(const LogRecord& record) {
    char line[kLogLineCapacity];
    // The buffer belongs to this call, so the expansion needs no lock and slow formatting does not
    // hold up other writers.
    FormatRecord(record, line);
    std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
    // fputs adds no line feed; the line already ends with one.
    std::fputs(line, stderr);
    return true;
}

void StdErrLogTarget::Flush() {
    std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
    std::fflush(stderr);
}

StdOutLogTarget::~StdOutLogTarget() {
    Detach();
}

const char* StdOutLogTarget::GetName() const noexcept {
    return LogTexts::kStdOutLogTargetName;
}

void StdOutLogTarget::SetFlushAfterEachLine(std::int32_t value) noexcept {
    // Relaxed order is enough because no other data is published through the switch.
    flushAfterEachLine_.store(value, std::memory_order_relaxed);
}

std::int32_t StdOutLogTarget::GetFlushAfterEachLine() const noexcept {
    return flushAfterEachLine_.load(std::memory_order_relaxed);
}

bool StdOutLogTarget::Write(const LogRecord& record) {
    char line[kLogLineCapacity];
    FormatRecord(record, line);
    std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
    std::fputs(line, stdout);
    if (GetFlushAfterEachLine() == 1) {
        std::fflush(stdout);
    }
    return true;
}

void StdOutLogTarget::Flush() {
    std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
    std::fflush(stdout);
}

DebuggerConsoleLogTarget::~DebuggerConsoleLogTarget() {
    Detach();
}

const char* DebuggerConsoleLogTarget::GetName() const noexcept {
    return LogTexts::kDebuggerConsoleLogTargetName;
}

bool DebuggerConsoleLogTarget::Write(const LogRecord& record) {
    char line[kLogLineCapacity];
    FormatRecord(record, line);
    std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
    Platform::DebuggerOutput(line);
    return true;
}

void DebuggerConsoleLogTarget::Flush() {}

}  // namespace Brox
