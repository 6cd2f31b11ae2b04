#include "remoting/remoting_result.h"

#include <cstring>
#include <new>

#include "binding/type_registry.h"
#include "core/memory/counting_allocator.h"
#include "remoting/host_response.h"
#include "remoting/host_value_conversion.h"

namespace Brox {
namespace {

char* CopyText(const std::string& text) {
    char* copy = static_cast<char*>(Memory::Allocate(text.size() + 1));
    if (!copy) {
        throw std::bad_alloc();
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

}  // namespace

void FillResponse(HostResponse* response, RemotingResult& result,
                  const BindingTypeRegistry* registry) {
    if (result.Succeeded()) {
        ToHostValue(&response->value, result.result.Value(), registry);
    } else {
        SetResponseError(response, result.result.ErrorMessage());
    }

    response->hintByte = result.hintByte;
    response->hintCode = (result.hintCode >= 1 && result.hintCode <= 3) ? result.hintCode : 0;
    response->statusCode = result.statusCode;

    response->contentType =
        result.contentType.empty() ? kEmptyContentType : CopyText(result.contentType);

    if (!result.headers.empty()) {
        const std::size_t count = result.headers.size();
        auto* headers = static_cast<HostHeader*>(Memory::Allocate(count * sizeof(HostHeader)));
        if (!headers) {
            throw std::bad_alloc();
        }
        std::memset(static_cast<void*>(headers), 0, count * sizeof(HostHeader));
        // The array is in the response before its texts are copied, so that a failure part way
        // leaves nothing the release function cannot free.
        response->headers = headers;
        response->headerCount = static_cast<uint32_t>(count);
        std::size_t i = 0;
        for (const auto& [name, value] : result.headers) {
            headers[i].name = CopyText(name);
            headers[i].value = CopyText(value);
            ++i;
        }
    }

    if (result.body) {
        const uint32_t size = result.body->Size();
        response->stream = result.body.release();
        response->streamLength = size;
        response->streamRead = &StreamRead;
        response->streamRelease = &StreamRelease;
    }
}

}  // namespace Brox
