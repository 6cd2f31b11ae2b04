// LogManager: the process-wide filter and distributor of log messages. It holds the ordered
// list of attached targets, the manager-wide settings (disabled flag, minimum level,
// suppressed groups), the executable's path and file name, and the three built-in targets.
//
// Lifetime: one manager per process, created on first need (the first LogPrint or the first
// AddRef that finds it absent), exactly once even when the first callers race. A reference
// count, changed by AddRef and Release, decides its end: when Release drops the count from 1
// to 0, the manager detaches every attached target, destroys its built-in targets and is
// forgotten; the next log call or AddRef creates a fresh one. The holder of the last
// reference makes sure no other thread is logging while it releases it.
//
// Initial state of a new manager: enabled, minimum level 1 (Warn), suppressed groups 4
// ("XTR"); the standard-error target ("#E(#T): #L| #M", level 1, included "DBG", excluded
// "GEN") and the debugger target ("#E(#T): #L| #M", level 1, included "DBG") attached in that
// order; the standard-output target ("#M", level 1, included "GEN", excluded "DBG") detached,
// with flush-after-each-line off.
//
// Threading: a recursive lock guards the target list and the settings; it is held while the
// targets' Write functions run, so deliveries from all threads are serialised. Lock order: the
// manager's lock, then a target's own lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/platform/recursive_lock.h"
#include "logging/console_log_targets.h"
#include "logging/log_record.h"
#include "logging/log_target_interface.h"

namespace Brox {

// Longest module path kept, in characters (1024).
inline constexpr std::size_t kLogModulePathCapacity = 1024;

class LogManager {
public:
    // The manager when it exists, else null. Never creates it.
    static LogManager* Existing() noexcept;
    // The manager, created when absent; null only when creating it failed. Does not change
    // the reference count.
    static LogManager* Acquire() noexcept;
    // Increments the reference count; from 0, creates the manager when absent.
    static void AddRef() noexcept;
    // Decrements the reference count; from 1 to 0, destroys the manager. A Release without a
    // matching AddRef (count already 0) does nothing.
    static void Release() noexcept;
    static std::int32_t ReferenceCount() noexcept;

    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    // Settings; the setters take the lock.
    void SetMinLevel(std::int32_t level) noexcept;
    std::int32_t GetMinLevel() const noexcept;
    void SetSuppressedGroups(std::uint64_t groups) noexcept;
    std::uint64_t GetSuppressedGroups() const noexcept;
    void Disable() noexcept;
    void Enable() noexcept;
    bool IsDisabled() const noexcept;
    // A flag that nothing consults; kept for the operation table.
    void SetReservedFlag() noexcept;
    void ClearReservedFlag() noexcept;
    bool ReservedFlag() const noexcept;

    // Whether the manager's own filter lets a message through: enabled, level not below the
    // minimum (signed), no group bit shared with the suppressed groups.
    bool Accepts(std::int32_t level, std::uint64_t groups) const noexcept;

    // Appends `target` to the list, without looking for duplicates or touching the target's
    // attached mark. Returns false when the list could not grow.
    bool AddTarget(LogTargetInterface* target) noexcept;
    // Removes every occurrence of `target`, keeping the order of the rest.
    void RemoveTarget(LogTargetInterface* target) noexcept;
    // The first target whose GetName equals `name` byte for byte, or null.
    LogTargetInterface* FindTarget(const char* name) noexcept;
    // A copy of the list, in order (for inspection; allocates).
    std::vector<LogTargetInterface*> Targets();

    StdErrLogTarget& StdErrTarget() noexcept { return stdErr_; }
    StdOutLogTarget& StdOutTarget() noexcept { return stdOut_; }
    DebuggerConsoleLogTarget& DebuggerTarget() noexcept { return debugger_; }

    // The executable's full path (at most 1024 characters) and its file name; "<unknown>"
    // when the path could not be read.
    const char* ModulePath() const noexcept { return modulePath_; }
    const char* ModuleName() const noexcept { return moduleName_; }

    // Hands `record` to every target in the list whose own filter passes it, in order, under
    // the lock. A target that fails (returns false or throws) does not stop the others.
    void Deliver(const LogRecord& record) noexcept;

    Platform::RecursiveLock& Lock() noexcept { return lock_; }

private:
    LogManager();
    ~LogManager();
    void ReadModulePath() noexcept;
    void AttachBuiltIn(LogTarget& target);
    void DetachAll() noexcept;
    // Creates the manager when absent; the caller holds the lifetime lock.
    static LogManager* CreateLocked() noexcept;
    static void Destroy(LogManager* manager) noexcept;

    // Declaration order is destruction order in reverse: the built-in targets go first
    // (debugger, standard output, standard error), then the list, then the lock.
    Platform::RecursiveLock lock_;
    std::vector<LogTargetInterface*> targets_;
    std::atomic<bool> reserved_{false};
    std::atomic<bool> disabled_{false};
    std::atomic<std::int32_t> minLevel_;
    std::atomic<std::uint64_t> suppressedGroups_;
    char modulePath_[kLogModulePathCapacity + 1] = {};
    const char* moduleName_;  // into modulePath_, or the fixed "<unknown>"
    StdErrLogTarget stdErr_;
    StdOutLogTarget stdOut_;
    DebuggerConsoleLogTarget debugger_;
};

// Whether a target's own filter passes a record of `level` and `groups`: level not below the
// target's (signed); then mask 0 always passes; a shared excluded bit stops it; non-zero
// included groups must share a bit with the mask.
bool TargetAccepts(LogTargetInterface* target, std::int32_t level, std::uint64_t groups) noexcept;

}  // namespace Brox
