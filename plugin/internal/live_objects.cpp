#include "plugin/internal/live_objects.h"

#include <mutex>
#include <new>
#include <set>
#include <utility>

namespace Brox::Client::internal {
namespace {

using ObjectSet = std::set<std::pair<const void*, LiveKind>>;

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

// Never destroyed (and never on the heap): a module may still be destroyed, and a stale
// callback checked, while the process exits.
ObjectSet& Objects() {
    alignas(ObjectSet) static unsigned char storage[sizeof(ObjectSet)];
    static ObjectSet* const objects = ::new (static_cast<void*>(storage)) ObjectSet();
    return *objects;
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
