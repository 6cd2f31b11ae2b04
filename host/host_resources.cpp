/*
 * Keeps a table from path to answers and looks up the reply for a method and path. The setters
 * create the path's entry when needed and replace one whole reply in it, either the GET reply or
 * one stored under its method code. Answer finds the entry through Find, then picks between those
 * two places, falling back to a 404 error for an unknown path and a default reply for a method
 * without one.
 */
#include "host/host_resources.h"

#include <utility>

namespace Brox::Host {

namespace {
constexpr uint32_t kGet = 2;
}

void HostResources::SetValue(std::string path, BindingProperty value) {
    ResourceReply& answer = entries_[std::move(path)].get;
    // Starting from a fresh reply clears any error text, status or chunks of an earlier setting;
    // the path's answers for other methods stay.
    answer = ResourceReply{};
    answer.value = std::move(value);
}

void HostResources::SetError(std::string path, uint32_t status, std::string text) {
    ResourceReply& answer = entries_[std::move(path)].get;
    answer = ResourceReply{};
    answer.kind = ResourceReply::Kind::Error;
    answer.status = status;
    answer.error = std::move(text);
}

void HostResources::SetStream(std::string path, std::vector<std::string> chunks,
                              StreamOptions options) {
    ResourceReply& answer = entries_[std::move(path)].get;
    answer = ResourceReply{};
    answer.kind = ResourceReply::Kind::Stream;
    answer.chunks = std::move(chunks);
    // The status is copied out before the options are moved from; Answer's callers find it in both
    // places.
    answer.status = options.status;
    answer.stream = std::move(options);
}

void HostResources::SetMethodStream(std::string path, uint32_t method,
                                    std::vector<std::string> chunks, StreamOptions options) {
    Entry& entry = entries_[std::move(path)];
    ResourceReply answer;
    answer.kind = ResourceReply::Kind::Stream;
    answer.chunks = std::move(chunks);
    answer.status = options.status;
    answer.stream = std::move(options);
    // GET has its own slot, and Answer never looks for it in methods, so a GET reply stored there
    // would be lost.
    if (method == kGet) {
        entry.get = std::move(answer);
    } else {
        entry.methods[method] = std::move(answer);
    }
}

void HostResources::SetMethodAnswer(std::string path, uint32_t method, uint32_t status,
                                    std::string error) {
    Entry& entry = entries_[std::move(path)];
    ResourceReply answer;
    answer.status = status;
    // The error text alone decides the kind: status 500 with an empty text is still stored as a
    // Value reply.
    if (!error.empty()) {
        answer.kind = ResourceReply::Kind::Error;
        answer.error = std::move(error);
    }
    if (method == kGet) {
        entry.get = std::move(answer);
    } else {
        entry.methods[method] = std::move(answer);
    }
}

// Matches the exact path only, without Find's query fallback: removing "/a?x=1" leaves "/a" in
// place.
void HostResources::Remove(std::string_view path) {
    auto found = entries_.find(path);
    if (found != entries_.end()) {
        entries_.erase(found);
    }
}

bool HostResources::Has(std::string_view path) const {
    return Find(path) != nullptr;
}

// The exact path is tried first, so an entry set for "/a?x=1" wins over "/a". The pointer refers
// into the map and is valid only until that entry is erased.
const HostResources::Entry* HostResources::Find(std::string_view path) const {
    auto found = entries_.find(path);
    if (found == entries_.end()) {
        const std::size_t query = path.find('?');
        if (query != std::string_view::npos) {
            found = entries_.find(path.substr(0, query));
        }
    }
    return found == entries_.end() ? nullptr : &found->second;
}

ResourceReply HostResources::Answer(uint32_t method, std::string_view path) const {
    const Entry* entry = Find(path);
    if (entry == nullptr) {
        ResourceReply answer;
        answer.kind = ResourceReply::Kind::Error;
        answer.status = 404;
        // The text carries the path as requested, query included, even though the lookup also
        // tried it without.
        answer.error = std::string(kNotFoundPrefix) + std::string(path);
        return answer;
    }
    if (method == kGet) {
        return entry->get;
    }
    auto found = entry->methods.find(method);
    if (found != entry->methods.end()) {
        return found->second;
    }
    return ResourceReply{};
}

}  // namespace Brox::Host
