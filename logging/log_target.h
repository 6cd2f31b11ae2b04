// LogTarget: the abstract base of every log target. A target receives the records that the
// log manager lets through (log_manager.h) and writes them somewhere; its own filter (level,
// included and excluded groups) and its line format are its settings.
//
//     class MyTarget final : public LogTarget {
//     public:
//         ~MyTarget() override { Detach(); }
//         bool Write(const LogRecord& record) override { ...; return true; }
//     };
//     MyTarget target;
//     target.Configure({1, 0, 0, "#D| #L| #G| #M"});  // level Warn; now attached
//
// Ownership: whoever creates a target owns it; the manager's list only points at it, through
// the embedded LogTargetInterface (Interface()). A target is created detached. A concrete
// target detaches itself in its own destructor (so that no delivery reaches a half-destroyed
// object); ~LogTarget detaches too, as a last resort, so the list never keeps a dangling
// pointer.
//
// Threading: Write runs on the logging thread with the manager's lock held. SetLevel,
// SetGroups and Configure take the target's own lock; the getters read without it. Lock
// order: the manager's lock first, then the target's; no operation here holds the target's
// lock while it waits for the manager's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/platform/recursive_lock.h"
#include "logging/log_record.h"
#include "logging/log_target_interface.h"

namespace Brox {

// What Configure applies in one step.
struct LogTargetSettings {
    std::int32_t level;
    std::uint64_t includedGroups;
    std::uint64_t excludedGroups;
    std::string format;
};

namespace internal {
struct LogTargetSlotFunctions;
}

class LogTarget {
public:
    LogTarget() noexcept;
    virtual ~LogTarget();
    LogTarget(const LogTarget&) = delete;
    LogTarget& operator=(const LogTarget&) = delete;

    // The target's identity in the manager's list, and the table other code reaches it by.
    LogTargetInterface* Interface() noexcept { return &slots_.functions; }

    void SetLevel(std::int32_t level) noexcept;
    std::int32_t GetLevel() const noexcept { return level_.load(std::memory_order_relaxed); }
    // Excluded groups := excluded; included groups := included without the excluded bits.
    void SetGroups(std::uint64_t included, std::uint64_t excluded) noexcept;
    std::uint64_t GetIncludedGroups() const noexcept {
        return included_.load(std::memory_order_relaxed);
    }
    std::uint64_t GetExcludedGroups() const noexcept {
        return excluded_.load(std::memory_order_relaxed);
    }

    // If not attached: marks the target attached and appends it to the manager's list (the
    // manager is created when absent). Nothing happens when the list cannot grow.
    void Attach() noexcept;
    // If attached: clears the mark and removes the target from the manager's list.
    virtual void Detach() noexcept;
    bool IsAttached() const noexcept { return attached_.load(std::memory_order_acquire); }

    // Detaches the target, stores the settings, attaches it again (so it ends attached and
    // last in the manager's list) and applies the masks with SetGroups. Throws std::bad_alloc
    // only while copying the format, before anything has changed.
    void Configure(const LogTargetSettings& settings);

    // The class name ("LogTarget" here).
    virtual const char* GetName() const noexcept;
    // The line format ("#D| #L| #G| #M" until configured otherwise).
    virtual const char* GetFormat() const noexcept;
    // Delivers one record. The manager ignores the result.
    virtual bool Write(const LogRecord& record) = 0;

protected:
    // The target's own lock (recursive).
    Platform::RecursiveLock& TargetLock() const noexcept { return lock_; }

private:
    friend class LogManager;
    friend struct internal::LogTargetSlotFunctions;

    // The interface and the object it belongs to; the interface is the first member, so an
    // interface pointer converts back to this record.
    struct Slots {
        LogTargetInterface functions;
        LogTarget* owner;
    };

    Slots slots_;
    std::atomic<bool> attached_{false};
    mutable Platform::RecursiveLock lock_;
    std::atomic<std::int32_t> level_;
    std::atomic<std::uint64_t> included_{0};
    std::atomic<std::uint64_t> excluded_{0};
    std::string format_;
};

}  // namespace Brox
