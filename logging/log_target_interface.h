// LogTargetInterface: the table of twelve plain functions that every log target carries inside
// itself. The log manager's target list, FindTarget and the built-in target getters deal only
// in pointers to this table; a pointer to it identifies a target.
//
// Each function takes the interface pointer as its first argument. The table does not own the
// target; whoever created the target owns it and detaches it before destroying it.
//
// Threading: the functions may be called from any thread. Write is called with the manager's
// lock held (see log_manager.h) and must not change the manager's target list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logging/log_record.h"

namespace Brox {

struct LogTargetInterface {
    std::int32_t (*GetVersion)(LogTargetInterface* self);  // always 1
    void (*SetLevel)(LogTargetInterface* self, std::int32_t level);
    std::int32_t (*GetLevel)(LogTargetInterface* self);
    // Stores `excluded`, and `included` with the excluded bits removed.
    void (*SetGroups)(LogTargetInterface* self, std::uint64_t included, std::uint64_t excluded);
    std::uint64_t (*GetIncludedGroups)(LogTargetInterface* self);  // 0 = all groups
    std::uint64_t (*GetExcludedGroups)(LogTargetInterface* self);
    const char* (*GetName)(LogTargetInterface* self);    // the target's class name
    const char* (*GetFormat)(LogTargetInterface* self);  // the target's line format
    // If not attached: marks the target attached and appends it to the manager's list.
    void (*Attach)(LogTargetInterface* self);
    // If attached: clears the mark and removes the target from the manager's list.
    void (*Detach)(LogTargetInterface* self);
    bool (*IsAttached)(LogTargetInterface* self);
    // Delivers one record; the result is informational only.
    bool (*Write)(LogTargetInterface* self, const LogRecord* record);
};

// Number of slots (12) and the version number every target reports through GetVersion (1).
inline constexpr std::size_t kLogTargetInterfaceSlotCount = 12;
inline constexpr std::int32_t kLogTargetInterfaceVersion = 1;
static_assert(sizeof(LogTargetInterface) == kLogTargetInterfaceSlotCount * sizeof(void (*)()),
              "LogTargetInterface is a plain table of function pointers");

}  // namespace Brox
