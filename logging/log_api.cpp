#include "logging/log_api.h"

#include "logging/line_format.h"
#include "logging/log_groups.h"
#include "logging/log_manager.h"
#include "logging/log_print.h"
#include "logging/log_texts.h"
#include "logging/log_time.h"

namespace Brox {
namespace {

// The slots that work on the manager use the existing one, or create it as the log call does.
LogManager* Manager() noexcept {
    // May yield null, so each slot that uses the result tests it first.
    return LogManager::Acquire();
}

std::int32_t ApiGetVersion() {
    return kLogApiVersion;
}
void ApiAddRef() {
    LogManager::AddRef();
}
void ApiRelease() {
    LogManager::Release();
}

void ApiSetMinLevel(std::int32_t level) {
    if (LogManager* manager = Manager()) {
        manager->SetMinLevel(level);
    }
}

std::int32_t ApiGetMinLevel() {
    LogManager* manager = Manager();
    if (manager == nullptr) {
        return 0;
    }
    std::lock_guard<Platform::RecursiveLock> guard(manager->Lock());
    return manager->GetMinLevel();
}

void ApiSetSuppressedGroups(std::uint64_t groups) {
    if (LogManager* manager = Manager()) {
        manager->SetSuppressedGroups(groups);
    }
}

std::uint64_t ApiGetSuppressedGroups() {
    LogManager* manager = Manager();
    if (manager == nullptr) {
        return 0;
    }
    std::lock_guard<Platform::RecursiveLock> guard(manager->Lock());
    return manager->GetSuppressedGroups();
}

void ApiDisable() {
    if (LogManager* manager = Manager()) {
        manager->Disable();
    }
}

void ApiEnable() {
    if (LogManager* manager = Manager()) {
        manager->Enable();
    }
}

void ApiSetReservedFlag() {
    if (LogManager* manager = Manager()) {
        manager->SetReservedFlag();
    }
}

void ApiClearReservedFlag() {
    if (LogManager* manager = Manager()) {
        manager->ClearReservedFlag();
    }
}

void ApiAddTarget(LogTargetInterface* target) {
    if (LogManager* manager = Manager()) {
        manager->AddTarget(target);
    }
}

void ApiRemoveTarget(LogTargetInterface* target) {
    // Only an existing manager has targets to remove.
    if (LogManager* manager = LogManager::Existing()) {
        manager->RemoveTarget(target);
    }
}

LogTargetInterface* ApiFindTarget(const char* name) {
    LogManager* manager = Manager();
    return manager ? manager->FindTarget(name) : nullptr;
}

LogTargetInterface* ApiGetStdOutTarget() {
    LogManager* manager = Manager();
    // The target belongs to the manager, so the caller must not delete it or use it after the
    // manager has gone.
    return manager ? manager->StdOutTarget().Interface() : nullptr;
}

LogTargetInterface* ApiGetStdErrTarget() {
    LogManager* manager = Manager();
    return manager ? manager->StdErrTarget().Interface() : nullptr;
}

LogTargetInterface* ApiGetDebuggerTarget() {
    LogManager* manager = Manager();
    return manager ? manager->DebuggerTarget().Interface() : nullptr;
}

std::uint64_t ApiRegisterGroup(std::uint64_t* mask, const char* name) {
    const std::uint64_t result = RegisterGroup(name);
    if (result != 0 && mask != nullptr) {
        *mask = result;
    }
    return result;
}

void ApiFormatGroups(char* buffer, std::size_t size, std::uint64_t mask) {
    FormatGroups(buffer, size, mask);
}

void ApiFormatLine(char* buffer, std::size_t size, const char* format, const LogRecord* record) {
    // Called for its effect alone: FormatLine does not create a manager, so without this line #E
    // could expand to the placeholder name.
    Manager();  // #E names the manager's module
    FormatLine(buffer, size, format, record);
}

const char* ApiGetLevelName(std::int32_t level) {
    return LogLevelName(level);
}

const char* ApiGetModuleName() {
    LogManager* manager = Manager();
    return manager ? manager->ModuleName() : LogTexts::kUnknownModuleName;
}

void ApiCaptureLocalTime(LogLocalTime* time) {
    CaptureLocalTime(time);
}

std::int32_t ApiFormatTimestamp(char* buffer, std::size_t size, const LogLocalTime* time) {
    return FormatTimestamp(buffer, size, time);
}

std::int32_t ApiFormatFileTimestamp(char* buffer, std::size_t size, const LogLocalTime* time) {
    return FormatFileTimestamp(buffer, size, time);
}

void ApiPrintV(std::int32_t level, std::uint64_t groups, const char* format, va_list args) {
    // The caller keeps va_start and va_end, and must treat `args` as used up afterwards; a second
    // pass needs its own va_copy.
    LogPrintV(level, groups, format, args);
}

// The entries are matched to the members of LogApi by position. Neighbours with the same
// signature, such as ApiDisable and ApiEnable or the two timestamp functions, could be swapped
// without a compile error, so the order here must follow the struct exactly.
constexpr LogApi kLogApi = {
    ApiGetVersion,
    ApiAddRef,
    ApiRelease,
    ApiSetMinLevel,
    ApiGetMinLevel,
    ApiSetSuppressedGroups,
    ApiGetSuppressedGroups,
    ApiDisable,
    ApiEnable,
    ApiSetReservedFlag,
    ApiClearReservedFlag,
    ApiAddTarget,
    ApiRemoveTarget,
    ApiFindTarget,
    ApiGetStdOutTarget,
    ApiGetStdErrTarget,
    ApiGetDebuggerTarget,
    ApiRegisterGroup,
    ApiFormatGroups,
    ApiFormatLine,
    ApiGetLevelName,
    ApiGetModuleName,
    ApiCaptureLocalTime,
    ApiFormatTimestamp,
    ApiFormatFileTimestamp,
    ApiPrintV,
};

}  // namespace

const LogApi* GetLogApi() noexcept {
    // The table is a constant with static storage: the pointer stays valid for the whole run, and
    // fetching it creates no manager.
    return &kLogApi;
}

}  // namespace Brox
