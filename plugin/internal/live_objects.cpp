#include "plugin/internal/live_objects.h"

#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>

namespace Brox::Client::internal {
namespace {

using ObjectSet = std::set<std::pair<const void*, LiveKind>>;
using TicketMap = std::map<std::uintptr_t, void*>;

struct LiveObjects {
    ObjectSet objects;
    TicketMap tickets;
    std::uintptr_t lastTicket = 0;
};

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

// Never destroyed (and never on the heap): a module may still be destroyed, and a stale
// callback checked, while the process exits.
LiveObjects& Live() {
    alignas(LiveObjects) static unsigned char storage[sizeof(LiveObjects)];
    static LiveObjects* const live = ::new (static_cast<void*>(storage)) LiveObjects();
    return *live;
}

}  // namespace

bool AddLiveObject(const void* object, LiveKind kind) noexcept {
    try {
        const std::lock_guard<std::mutex> guard(Lock());
        Live().objects.emplace(object, kind);
        return true;
    } catch (...) {
        return false;
    }
}

void RemoveLiveObject(const void* object, LiveKind kind) noexcept {
    const std::lock_guard<std::mutex> guard(Lock());
    Live().objects.erase({object, kind});
}

bool IsLiveObject(const void* object, LiveKind kind) noexcept {
    const std::lock_guard<std::mutex> guard(Lock());
    return Live().objects.count({object, kind}) != 0;
}

std::uintptr_t AddTicket(void* object) noexcept {
    try {
        const std::lock_guard<std::mutex> guard(Lock());
        LiveObjects& live = Live();
        // Counting up; after a wrap-around (2^32 calls on a 32-bit target) 0 and the tickets
        // still live are passed over.
        std::uintptr_t ticket = live.lastTicket;
        do {
            ++ticket;
        } while (ticket == 0 || live.tickets.count(ticket) != 0);
        live.tickets.emplace(ticket, object);
        live.lastTicket = ticket;
        return ticket;
    } catch (...) {
        return 0;
    }
}

void* TicketObject(std::uintptr_t ticket) noexcept {
    const std::lock_guard<std::mutex> guard(Lock());
    const TicketMap& tickets = Live().tickets;
    const auto found = tickets.find(ticket);
    return found == tickets.end() ? nullptr : found->second;
}

void RemoveTicket(std::uintptr_t ticket) noexcept {
    const std::lock_guard<std::mutex> guard(Lock());
    Live().tickets.erase(ticket);
}

}  // namespace Brox::Client::internal
