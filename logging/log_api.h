// LogApi: the table of 26 plain functions through which the rest of the system (the module
// base and the plugin's log bridge) configures and uses logging. GetLogApi returns the single
// static table; the slots keep this order.
//
//     const LogApi* api = GetLogApi();
//     api->AddRef();                      // the manager exists until the matching Release
//     api->SetMinLevel(0);
//     api->GetStdErrTarget()->Detach(api->GetStdErrTarget());
//     api->Release();
//
// Slots 3-16, 19 and 21 work on the manager: callers hold a reference (AddRef) while they use
// them. Without one they still work on a manager created on demand, as LogPrint does.
// The two timestamp slots write with truncation and return the number of characters written,
// or -1 when the text did not fit. No slot lets an exception escape.
//
// Thread-safe: every slot may be called from any thread (see log_manager.h for the locks).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "logging/log_record.h"
#include "logging/log_target_interface.h"

namespace Brox {

struct LogApi {
    std::int32_t (*GetVersion)();                         // 0: always 1
    void (*AddRef)();                                     // 1
    void (*Release)();                                    // 2
    void (*SetMinLevel)(std::int32_t level);              // 3
    std::int32_t (*GetMinLevel)();                        // 4
    void (*SetSuppressedGroups)(std::uint64_t groups);    // 5
    std::uint64_t (*GetSuppressedGroups)();               // 6
    void (*Disable)();                                    // 7
    void (*Enable)();                                     // 8
    void (*SetReservedFlag)();                            // 9
    void (*ClearReservedFlag)();                          // 10
    void (*AddTarget)(LogTargetInterface* target);        // 11
    void (*RemoveTarget)(LogTargetInterface* target);     // 12
    LogTargetInterface* (*FindTarget)(const char* name);  // 13
    LogTargetInterface* (*GetStdOutTarget)();             // 14
    LogTargetInterface* (*GetStdErrTarget)();             // 15
    LogTargetInterface* (*GetDebuggerTarget)();           // 16
    // 17: the group's mask, registering the name when new; also stored through `mask`
    // (nothing is stored when the result is 0).
    std::uint64_t (*RegisterGroup)(std::uint64_t* mask, const char* name);
    void (*FormatGroups)(char* buffer, std::size_t size, std::uint64_t mask);  // 18
    void (*FormatLine)(char* buffer, std::size_t size, const char* format,
                       const LogRecord* record);      // 19
    const char* (*GetLevelName)(std::int32_t level);  // 20
    const char* (*GetModuleName)();                   // 21
    void (*CaptureLocalTime)(LogLocalTime* time);     // 22
    std::int32_t (*FormatTimestamp)(char* buffer, std::size_t size,
                                    const LogLocalTime* time);  // 23
    std::int32_t (*FormatFileTimestamp)(char* buffer, std::size_t size,
                                        const LogLocalTime* time);  // 24
    void (*PrintV)(std::int32_t level, std::uint64_t groups, const char* format,
                   va_list args);  // 25
};

// Number of slots (26) and the version GetVersion reports (1).
inline constexpr std::size_t kLogApiSlotCount = 26;
inline constexpr std::int32_t kLogApiVersion = 1;
static_assert(sizeof(LogApi) == kLogApiSlotCount * sizeof(void (*)()),
              "LogApi is a plain table of function pointers");

const LogApi* GetLogApi() noexcept;

}  // namespace Brox
