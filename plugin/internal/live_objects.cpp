#include "plugin/internal/live_objects.h"

#include <mutex>
#include <set>
#include <utility>

namespace Brox::Client::internal {
namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::set<std::pair<const void*, LiveKind>>& Objects() {
    static std::set<std::pair<const void*, LiveKind>> objects;
    return objects;
}

}  // namespace

bool AddLiveObject(const void* object, LiveKind kind) noexcept {
    try {
        const std::lock_guard<std::mutex> guard(Lock());
        Objects().emplace(object, kind);
        return true;
    } catch (...) {
        return false;
    }
}

void RemoveLiveObject(const void* object, LiveKind kind) noexcept {
    const std::lock_guard<std::mutex> guard(Lock());
    Objects().erase({object, kind});
}

bool IsLiveObject(const void* object, LiveKind kind) noexcept {
    const std::lock_guard<std::mutex> guard(Lock());
    return Objects().count({object, kind}) != 0;
}

}  // namespace Brox::Client::internal
