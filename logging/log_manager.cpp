#include "logging/log_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/platform/platform.h"
#include "logging/log_print.h"
#include "logging/log_texts.h"
#include "logging/log_time.h"
#include "logging/trace_providers.h"

namespace Brox {
namespace {

constexpr std::int32_t kInitialMinLevel = 1;                      // Warn
constexpr std::uint64_t kInitialSuppressedGroups = kLogGroupXtr;  // 4
constexpr std::int32_t kBuiltInTargetLevel = 1;                   // Warn
// Room reserved in the target list at creation, so the usual attachments do not allocate (8).
constexpr std::size_t kInitialTargetCapacity = 8;

std::atomic<LogManager*> g_manager{nullptr};
std::atomic<std::int32_t> g_referenceCount{0};
// Serialises creation, destruction and the reference count's transitions.
// Built on first use and never destroyed, so that it works during the static initialisation
// and destruction of other files too (a mutex need not be a constant where the thread library
// initialises it at run time).
std::mutex& LifetimeLock() noexcept {
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* const lock = new (storage) std::mutex;
    return *lock;
}

// Loading the library starts event tracing. It is tied to this file, which every user of the
// log call links, so the start-up cannot be left out of a program by the linker.
[[maybe_unused]] TraceProviderSet& g_processTracing = ProcessTraceProviders();

}  // namespace

LogManager::LogManager()
    : minLevel_(kInitialMinLevel),
      suppressedGroups_(kInitialSuppressedGroups),
      moduleName_(LogTexts::kUnknownModuleName) {
    targets_.reserve(kInitialTargetCapacity);

    stdErr_.format_ = LogTexts::kConsoleLineFormat;
    stdErr_.SetLevel(kBuiltInTargetLevel);
    stdErr_.SetGroups(kLogGroupDbg, kLogGroupGen);

    stdOut_.format_ = LogTexts::kMessageOnlyLineFormat;
    stdOut_.SetLevel(kBuiltInTargetLevel);
    stdOut_.SetGroups(kLogGroupGen, kLogGroupDbg);
    stdOut_.SetFlushAfterEachLine(0);

    debugger_.format_ = LogTexts::kConsoleLineFormat;
    debugger_.SetLevel(kBuiltInTargetLevel);
    debugger_.SetGroups(kLogGroupDbg, 0);

    {
        std::lock_guard<Platform::RecursiveLock> guard(lock_);
        ReadModulePath();
    }
    AttachBuiltIn(stdErr_);
    AttachBuiltIn(debugger_);
}

LogManager::~LogManager() = default;

void LogManager::ReadModulePath() noexcept {
    try {
        std::string path = Platform::ExecutablePath();
        if (path.empty()) {
            return;  // the name stays "<unknown>"
        }
        if (path.size() > kLogModulePathCapacity) {
            path.resize(kLogModulePathCapacity);
        }
        std::memcpy(modulePath_, path.data(), path.size());
        modulePath_[path.size()] = '\0';
        const std::string name = Platform::FileNameOf(path);
        moduleName_ = modulePath_ + (path.size() - std::min(name.size(), path.size()));
    } catch (...) {
        moduleName_ = LogTexts::kUnknownModuleName;
    }
}

void LogManager::AttachBuiltIn(LogTarget& target) {
    // Room was reserved above, so this does not allocate.
    targets_.push_back(target.Interface());
    target.attached_.store(true, std::memory_order_release);
}

void LogManager::DetachAll() noexcept {
    std::lock_guard<Platform::RecursiveLock> guard(lock_);
    // From the last to the first. A Detach removes every occurrence of its target, so the
    // entries not yet visited always stay below the index.
    for (std::size_t i = targets_.size(); i-- > 0;) {
        if (i >= targets_.size()) {
            continue;
        }
        LogTargetInterface* target = targets_[i];
        try {
            if (target->IsAttached(target)) {
                target->Detach(target);
            }
        } catch (...) {
        }
    }
    targets_.clear();
}

void LogManager::Destroy(LogManager* manager) noexcept {
    manager->DetachAll();
    g_manager.store(nullptr, std::memory_order_release);
    delete manager;
}

LogManager* LogManager::Existing() noexcept {
    return g_manager.load(std::memory_order_acquire);
}

LogManager* LogManager::Acquire() noexcept {
    if (LogManager* manager = Existing()) {
        return manager;
    }
    std::lock_guard<std::mutex> lock(LifetimeLock());
    return CreateLocked();
}

void LogManager::AddRef() noexcept {
    std::lock_guard<std::mutex> lock(LifetimeLock());
    if (g_referenceCount.fetch_add(1, std::memory_order_acq_rel) == 0) {
        CreateLocked();
    }
}

void LogManager::Release() noexcept {
    std::lock_guard<std::mutex> lock(LifetimeLock());
    const std::int32_t count = g_referenceCount.load(std::memory_order_acquire);
    if (count <= 0) {
        return;  // an unmatched Release
    }
    g_referenceCount.fetch_sub(1, std::memory_order_acq_rel);
    if (count == 1) {
        if (LogManager* manager = Existing()) {
            Destroy(manager);
        }
    }
}

std::int32_t LogManager::ReferenceCount() noexcept {
    return g_referenceCount.load(std::memory_order_acquire);
}

LogManager* LogManager::CreateLocked() noexcept {
    LogManager* manager = Existing();
    if (manager != nullptr) {
        return manager;
    }
    try {
        manager = new LogManager();
    } catch (...) {
        return nullptr;  // no manager: the log call drops its message
    }
    g_manager.store(manager, std::memory_order_release);
    return manager;
}

void LogManager::SetMinLevel(std::int32_t level) noexcept {
    std::lock_guard<Platform::RecursiveLock> guard(lock_);
    minLevel_.store(level, std::memory_order_relaxed);
}

std::int32_t LogManager::GetMinLevel() const noexcept {
    return minLevel_.load(std::memory_order_relaxed);
}

void LogManager::SetSuppressedGroups(std::uint64_t groups) noexcept {
    std::lock_guard<Platform::RecursiveLock> guard(lock_);
    suppressedGroups_.store(groups, std::memory_order_relaxed);
}

std::uint64_t LogManager::GetSuppressedGroups() const noexcept {
    return suppressedGroups_.load(std::memory_order_relaxed);
}

void LogManager::Disable() noexcept {
    std::lock_guard<Platform::RecursiveLock> guard(lock_);
    disabled_.store(true, std::memory_order_relaxed);
}

void LogManager::Enable() noexcept {
    std::lock_guard<Platform::RecursiveLock> guard(lock_);
    disabled_.store(false, std::memory_order_relaxed);
}

bool LogManager::IsDisabled() const noexcept {
    return disabled_.load(std::memory_order_relaxed);
}

void LogManager::SetReservedFlag() noexcept {
    std::lock_guard<Platform::RecursiveLock> guard(lock_);
    reserved_.store(true, std::memory_order_relaxed);
}

void LogManager::ClearReservedFlag() noexcept {
    std::lock_guard<Platform::RecursiveLock> guard(lock_);
    reserved_.store(false, std::memory_order_relaxed);
}

bool LogManager::ReservedFlag() const noexcept {
    return reserved_.load(std::memory_order_relaxed);
}

bool LogManager::Accepts(std::int32_t level, std::uint64_t groups) const noexcept {
    return !IsDisabled() && level >= GetMinLevel() && (groups & GetSuppressedGroups()) == 0;
}

bool LogManager::AddTarget(LogTargetInterface* target) noexcept {
    if (target == nullptr) {
        return false;
    }
    try {
        std::lock_guard<Platform::RecursiveLock> guard(lock_);
        targets_.push_back(target);
        return true;
    } catch (...) {
        return false;
    }
}

void LogManager::RemoveTarget(LogTargetInterface* target) noexcept {
    std::lock_guard<Platform::RecursiveLock> guard(lock_);
    targets_.erase(std::remove(targets_.begin(), targets_.end(), target), targets_.end());
}

LogTargetInterface* LogManager::FindTarget(const char* name) noexcept {
    if (name == nullptr) {
        return nullptr;
    }
    std::lock_guard<Platform::RecursiveLock> guard(lock_);
    for (LogTargetInterface* target : targets_) {
        const char* targetName = target->GetName(target);
        if (targetName != nullptr && std::strcmp(targetName, name) == 0) {
            return target;
        }
    }
    return nullptr;
}

std::vector<LogTargetInterface*> LogManager::Targets() {
    std::lock_guard<Platform::RecursiveLock> guard(lock_);
    return targets_;
}

void LogManager::Deliver(const LogRecord& record) noexcept {
    try {
        std::lock_guard<Platform::RecursiveLock> guard(lock_);
        // By index: a Write that (against the rules) changes the list cannot make this loop
        // read past its end.
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            LogTargetInterface* target = targets_[i];
            try {
                if (TargetAccepts(target, record.level, record.groups)) {
                    target->Write(target, &record);
                }
            } catch (...) {
                // A failing target does not stop delivery to the others.
            }
        }
    } catch (...) {
        // The lock could not be taken: the message is lost, the caller is not disturbed.
    }
}

bool TargetAccepts(LogTargetInterface* target, std::int32_t level, std::uint64_t groups) noexcept {
    if (level < target->GetLevel(target)) {
        return false;
    }
    if (groups == 0) {
        return true;
    }
    if ((groups & target->GetExcludedGroups(target)) != 0) {
        return false;
    }
    const std::uint64_t included = target->GetIncludedGroups(target);
    return included == 0 || (groups & included) != 0;
}

// ---- the log call -------------------------------------------------------------------------

void LogPrintV(std::int32_t level, std::uint64_t groups, const char* format,
               va_list args) noexcept {
    LogManager* manager = LogManager::Acquire();
    if (manager == nullptr || !manager->Accepts(level, groups)) {
        return;
    }

    char message[kLogMessageCapacity];
    message[0] = '\0';
    if (format != nullptr) {
        std::vsnprintf(message, sizeof message, format, args);
    }
    message[sizeof message - 1] = '\0';

    LogRecord record{};
    CaptureLocalTime(&record.time);
    record.level = level;
    record.groups = groups;
    record.message = message;
    manager->Deliver(record);
}

void LogPrintV(LogLevel level, std::uint64_t groups, const char* format, va_list args) noexcept {
    LogPrintV(static_cast<std::int32_t>(level), groups, format, args);
}

void LogPrint(LogLevel level, std::uint64_t groups, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    LogPrintV(static_cast<std::int32_t>(level), groups, format, args);
    va_end(args);
}

}  // namespace Brox
