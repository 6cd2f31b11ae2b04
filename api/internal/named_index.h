// An owning index of named descriptors for the API registry: name -> descriptor, plus the
// registration order (for snapshots). The key is a view of the descriptor's own `name`.
//
// Not locked: the registry holds its mutex around every call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binding/type_registry.h"

namespace Brox::internal {

template <typename Descriptor>
class NamedIndex {
public:
    Descriptor* Find(std::string_view name) const {
        auto found = byName_.find(name);
        return found == byName_.end() ? nullptr : found->second;
    }

    // Enters `descriptor` (whose name is not in the index yet); returns it.
    Descriptor* Add(std::unique_ptr<Descriptor> descriptor) {
        // Room in the order first and the name entry next, so that a failed allocation leaves
        // both containers as they were; the push into reserved room cannot fail.
        order_.reserve(order_.size() + 1);
        Descriptor* added = descriptor.get();
        byName_.emplace(std::string_view(added->name), added);
        order_.push_back(std::move(descriptor));
        return added;
    }

    // Takes the descriptor `name` out of the index and hands it over (null when absent).
    std::unique_ptr<Descriptor> Remove(std::string_view name) {
        auto found = byName_.find(name);
        if (found == byName_.end()) {
            return nullptr;
        }
        Descriptor* descriptor = found->second;
        byName_.erase(found);
        auto owned = std::find_if(order_.begin(), order_.end(), [descriptor](const auto& item) {
            return item.get() == descriptor;
        });
        std::unique_ptr<Descriptor> removed = std::move(*owned);
        order_.erase(owned);
        return removed;
    }

    // The name of the latest entry (views the descriptor), or the empty view when none.
    std::string_view LastName() const {
        return order_.empty() ? std::string_view() : std::string_view(order_.back()->name);
    }
    bool Empty() const noexcept { return order_.empty(); }
    std::size_t Size() const noexcept { return order_.size(); }

    std::vector<BindingSnapshotEntry<Descriptor>> Snapshot() const {
        std::vector<BindingSnapshotEntry<Descriptor>> snapshot;
        snapshot.reserve(order_.size());
        for (const auto& item : order_) {
            snapshot.push_back({item->name, item.get()});
        }
        return snapshot;
    }

private:
    std::vector<std::unique_ptr<Descriptor>> order_;
    std::unordered_map<std::string_view, Descriptor*, BindingNameHash, std::equal_to<>> byName_;
};

}  // namespace Brox::internal
