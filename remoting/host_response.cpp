#include "remoting/host_response.h"

#include <cstring>

#include "core/memory/counting_allocator.h"
#include "remoting/remoting_messages.h"
#include "remoting/remoting_result.h"

namespace Brox {

const char kEmptyContentType[] = "";

void ReleaseHostValue(HostValue* value) noexcept {
    if (!value)
        return;
    switch (value->tag) {
        case BROX_HOST_VALUE_OWNED_STRING:
            Memory::Free(const_cast<char*>(value->payload.text.data));
            break;
        case BROX_HOST_VALUE_OWNED_BLOB:
            Memory::Free(const_cast<uint8_t*>(value->payload.blob.data));
            break;
        case BROX_HOST_VALUE_COLLECTION: {
            HostValue* items = value->payload.collection.items;
            if (items) {
                for (uint32_t i = 0; i < value->payload.collection.count; ++i) {
                    ReleaseHostValue(&items[i]);
                }
            }
            Memory::Free(items);
            break;
        }
        case BROX_HOST_VALUE_STRUCTURE: {
            HostValueMember* members = value->payload.structure.members;
            if (members) {
                for (uint32_t i = 0; i < value->payload.structure.count; ++i) {
                    if (members[i].nameOwned == 1) {
                        Memory::Free(const_cast<char*>(members[i].name));
                    }
                    ReleaseHostValue(&members[i].value);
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

void SetResponseError(HostResponse* response, std::string_view message) noexcept {
    ReleaseHostValue(&response->value);
    if (response->errorOwned == 1)
        Memory::Free(const_cast<char*>(response->error));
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
    if (!response)
        return;
    ReleaseHostValue(&response->value);
    if (response->errorOwned == 1)
        Memory::Free(const_cast<char*>(response->error));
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
    if (!stream)
        return false;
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
