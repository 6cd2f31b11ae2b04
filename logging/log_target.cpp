#include "logging/log_target.h"

#include <utility>

#include "logging/log_manager.h"
#include "logging/log_texts.h"

namespace Brox {
namespace internal {

// The plain functions of every LogTarget's interface: each finds its target and forwards.
struct LogTargetSlotFunctions {
    static LogTarget& Owner(LogTargetInterface* self) noexcept {
        return *reinterpret_cast<LogTarget::Slots*>(self)->owner;
    }
    static std::int32_t GetVersion(LogTargetInterface*) { return kLogTargetInterfaceVersion; }
    static void SetLevel(LogTargetInterface* self, std::int32_t level) {
        Owner(self).SetLevel(level);
    }
    static std::int32_t GetLevel(LogTargetInterface* self) { return Owner(self).GetLevel(); }
    static void SetGroups(LogTargetInterface* self, std::uint64_t included,
                          std::uint64_t excluded) {
        Owner(self).SetGroups(included, excluded);
    }
    static std::uint64_t GetIncludedGroups(LogTargetInterface* self) {
        return Owner(self).GetIncludedGroups();
    }
    static std::uint64_t GetExcludedGroups(LogTargetInterface* self) {
        return Owner(self).GetExcludedGroups();
    }
    static const char* GetName(LogTargetInterface* self) { return Owner(self).GetName(); }
    static const char* GetFormat(LogTargetInterface* self) { return Owner(self).GetFormat(); }
    static void Attach(LogTargetInterface* self) { Owner(self).Attach(); }
    static void Detach(LogTargetInterface* self) { Owner(self).Detach(); }
    static bool IsAttached(LogTargetInterface* self) { return Owner(self).IsAttached(); }
    static bool Write(LogTargetInterface* self, const LogRecord* record) {
        if (record == nullptr) {
            return false;
        }
        try {
            return Owner(self).Write(*record);
        } catch (...) {
            return false;  // a failing target must not take the log call down with it
        }
    }
};

}  // namespace internal

namespace {

using Slots = internal::LogTargetSlotFunctions;

// Filled by position, so the order must match the fields of LogTargetInterface. Swapping two
// entries of the same signature, such as GetName and GetFormat, would still compile.
constexpr LogTargetInterface kLogTargetFunctions = {
    Slots::GetVersion, Slots::SetLevel,          Slots::GetLevel,
    Slots::SetGroups,  Slots::GetIncludedGroups, Slots::GetExcludedGroups,
    Slots::GetName,    Slots::GetFormat,         Slots::Attach,
    Slots::Detach,     Slots::IsAttached,        Slots::Write,
};

constexpr std::int32_t kInitialTargetLevel = 1;  // Warn

}  // namespace

LogTarget::LogTarget() noexcept
    : slots_{kLogTargetFunctions, this},
      level_(kInitialTargetLevel),
      format_(LogTexts::kDefaultLineFormat) {}

LogTarget::~LogTarget() {
    // Concrete targets detach in their own destructors; this only makes sure the manager's
    // list is never left pointing at freed memory.
    if (IsAttached()) {
        // Existing rather than Acquire: destroying a target must not create a manager.
        if (LogManager* manager = LogManager::Existing()) {
            std::lock_guard<Platform::RecursiveLock> guard(manager->Lock());
            attached_.store(false, std::memory_order_release);
            manager->RemoveTarget(Interface());
        }
    }
}

void LogTarget::SetLevel(std::int32_t level) noexcept {
    std::lock_guard<Platform::RecursiveLock> guard(lock_);
    level_.store(level, std::memory_order_relaxed);
}

void LogTarget::SetGroups(std::uint64_t included, std::uint64_t excluded) noexcept {
    std::lock_guard<Platform::RecursiveLock> guard(lock_);
    excluded_.store(excluded, std::memory_order_relaxed);
    // Exclusion wins where the masks overlap: included 0x3 with excluded 0x2 stores 0x1.
    included_.store(included & ~excluded, std::memory_order_relaxed);
}

void LogTarget::Attach() noexcept {
    LogManager* manager = LogManager::Acquire();
    if (manager == nullptr) {
        return;
    }
    std::lock_guard<Platform::RecursiveLock> guard(manager->Lock());
    if (IsAttached()) {
        return;
    }
    if (manager->AddTarget(Interface())) {
        attached_.store(true, std::memory_order_release);
    }
}

void LogTarget::Detach() noexcept {
    LogManager* manager = LogManager::Existing();
    if (manager == nullptr) {
        attached_.store(false, std::memory_order_release);
        return;
    }
    std::lock_guard<Platform::RecursiveLock> guard(manager->Lock());
    if (attached_.exchange(false, std::memory_order_acq_rel)) {
        manager->RemoveTarget(Interface());
    }
}

void LogTarget::Configure(const LogTargetSettings& settings) {
    std::string format = settings.format;  // the only step that may throw
    if (IsAttached()) {
        Detach();
    }
    {
        std::lock_guard<Platform::RecursiveLock> guard(lock_);
        level_.store(settings.level, std::memory_order_relaxed);
        included_.store(settings.includedGroups, std::memory_order_relaxed);
        excluded_.store(settings.excludedGroups, std::memory_order_relaxed);
        format_.swap(format);
    }
    Attach();
    SetGroups(settings.includedGroups, settings.excludedGroups);
}

const char* LogTarget::GetName() const noexcept {
    return LogTexts::kLogTargetName;
}

// The pointer refers to format_'s own text, so it must not be kept across a Configure, which swaps
// that text out.
const char* LogTarget::GetFormat() const noexcept {
    return format_.c_str();
}

}  // namespace Brox
