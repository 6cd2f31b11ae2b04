#include "remoting/host_response.h"

#include <cstring>

#include "core/memory/counting_allocator.h"
#include "remoting/remoting_messages.h"
#include "remoting/remoting_result.h"

namespace Brox {

const char kEmptyContentType[] = "";

namespace {

// Whether a value is a collection or structure with entries to release first.
bool HasEntries(const HostValue& value) noexcept {
    if (value.tag == BROX_HOST_VALUE_COLLECTION) {
        return value.payload.collection.items && value.payload.collection.count > 0;
    }
    if (value.tag == BROX_HOST_VALUE_STRUCTURE) {
        return value.payload.structure.members && value.payload.structure.count > 0;
    }
    return false;
}

uint32_t EntryCount(const HostValue& value) noexcept {
    return value.tag == BROX_HOST_VALUE_COLLECTION ? value.payload.collection.count
                                                   : value.payload.structure.count;
}

HostValue* EntryAt(const HostValue& value, uint32_t index) noexcept {
    return value.tag == BROX_HOST_VALUE_COLLECTION ? &value.payload.collection.items[index]
                                                   : &value.payload.structure.members[index].value;
}

// Frees what a value holds itself (an owned string or blob; a container's owned member names
// and its array, once its entries are released) and zeroes the record.
void ReleaseShallow(HostValue* value) noexcept {
    switch (value->tag) {
        case BROX_HOST_VALUE_OWNED_STRING:
            Memory::Free(const_cast<char*>(value->payload.text.data));
            break;
        case BROX_HOST_VALUE_OWNED_BLOB:
            Memory::Free(const_cast<uint8_t*>(value->payload.blob.data));
            break;
        case BROX_HOST_VALUE_COLLECTION:
            Memory::Free(value->payload.collection.items);
            break;
        case BROX_HOST_VALUE_STRUCTURE: {
            HostValueMember* members = value->payload.structure.members;
            if (members) {
                for (uint32_t i = 0; i < value->payload.structure.count; ++i) {
                    if (members[i].nameOwned == 1) {
                        Memory::Free(const_cast<char*>(members[i].name));
                    }
                }
            }
            Memory::Free(members);
            break;
        }
        default:
            break;
    }
    std::memset(static_cast<void*>(value), 0, sizeof(HostValue));
}

// The open containers on the way down from the value being released, with the next entry of
// each. The first kInlineReleaseFrames (64) frames live inside the object; deeper paths grow it
// on the heap. When the heap refuses, the frame nearest the top is dropped instead (the path
// then lives on as a window of the deepest frames), and ReleaseHostValue finds the way down
// again from the top once the window runs empty: releasing never fails and never needs more
// thread stack, it only takes longer when memory is exhausted.
class ReleasePath {
public:
    struct Frame {
        HostValue* value;
        uint32_t next;
    };

    ReleasePath() noexcept = default;
    ReleasePath(const ReleasePath&) = delete;
    ReleasePath& operator=(const ReleasePath&) = delete;
    ~ReleasePath() {
        if (frames_ != inline_) {
            Memory::Free(frames_);
        }
    }

    [[nodiscard]] bool Empty() const noexcept { return size_ == 0; }
    Frame& Top() noexcept { return frames_[(first_ + size_ - 1) & (capacity_ - 1)]; }
    void Pop() noexcept { --size_; }

    void Push(HostValue* value) noexcept {
        if (size_ == capacity_ && !Grow()) {
            first_ = (first_ + 1) & (capacity_ - 1);  // forget the frame nearest the top
            --size_;
        }
        frames_[(first_ + size_) & (capacity_ - 1)] = Frame{value, 0};
        ++size_;
    }

private:
    static constexpr std::size_t kInlineReleaseFrames = 64;  // a power of two, as every capacity

    bool Grow() noexcept {
        const std::size_t capacity = capacity_ * 2;
        auto* frames = static_cast<Frame*>(Memory::Allocate(capacity * sizeof(Frame)));
        if (!frames) {
            return false;
        }
        for (std::size_t i = 0; i < size_; ++i) {
            frames[i] = frames_[(first_ + i) & (capacity_ - 1)];
        }
        if (frames_ != inline_) {
            Memory::Free(frames_);
        }
        frames_ = frames;
        capacity_ = capacity;
        first_ = 0;
        return true;
    }

    Frame inline_[kInlineReleaseFrames];
    Frame* frames_ = inline_;
    std::size_t capacity_ = kInlineReleaseFrames;
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

}  // namespace

void ReleaseHostValue(HostValue* value) noexcept {
    if (!value) {
        return;
    }
    // Depth first: a container is released once all its entries are. Released entries are
    // zeroed, so a walk that starts again from the top (after the path lost frames) passes them
    // over and goes on where it stopped.
    ReleasePath path;
    while (HasEntries(*value)) {
        path.Push(value);
        while (!path.Empty()) {
            ReleasePath::Frame& top = path.Top();
            if (top.next >= EntryCount(*top.value)) {
                HostValue* done = top.value;
                path.Pop();
                ReleaseShallow(done);
                continue;
            }
            HostValue* entry = EntryAt(*top.value, top.next++);
            if (HasEntries(*entry)) {
                path.Push(entry);
            } else {
                ReleaseShallow(entry);
            }
        }
    }
    ReleaseShallow(value);
}

void SetResponseError(HostResponse* response, std::string_view message) noexcept {
    ReleaseHostValue(&response->value);
    if (response->errorOwned == 1) {
        Memory::Free(const_cast<char*>(response->error));
    }
    response->error = nullptr;
    response->errorOwned = 0;
    char* copy = static_cast<char*>(Memory::Allocate(message.size() + 1));
    if (!copy) {
        response->error = RemotingMessages::kOutOfMemory;
        return;
    }
    std::memcpy(copy, message.data(), message.size());
    copy[message.size()] = '\0';
    response->error = copy;
    response->errorOwned = 1;
}

void BROX_HOST_CALL ReleaseResponse(HostResponse* response) noexcept {
    if (!response) {
        return;
    }
    ReleaseHostValue(&response->value);
    if (response->errorOwned == 1) {
        Memory::Free(const_cast<char*>(response->error));
    }
    const char* contentType = response->contentType;
    if (contentType && contentType != kEmptyContentType && contentType[0] != '\0') {
        Memory::Free(const_cast<char*>(contentType));
    }
    const HostHeader* headers = response->headers;
    if (headers) {
        for (uint32_t i = 0; i < response->headerCount; ++i) {
            Memory::Free(const_cast<char*>(headers[i].name));
            Memory::Free(const_cast<char*>(headers[i].value));
        }
        Memory::Free(const_cast<HostHeader*>(headers));
    }
    std::memset(static_cast<void*>(response), 0, sizeof(HostResponse));
}

void ResetResponse(HostResponse* response) noexcept {
    ReleaseResponse(response);
    response->release = &ReleaseResponse;
}

bool BROX_HOST_CALL StreamRead(void* stream, void* buffer, uint32_t* length, bool* more) noexcept {
    if (!stream) {
        return false;
    }
    try {
        return static_cast<RemotingBodyStream*>(stream)->Read(buffer, length, more);
    } catch (...) {
        return false;
    }
}

void BROX_HOST_CALL StreamRelease(void* stream) noexcept {
    delete static_cast<RemotingBodyStream*>(stream);
}

}  // namespace Brox
