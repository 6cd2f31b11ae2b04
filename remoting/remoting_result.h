// Brox::RemotingResult: what an invoked function produces inside the plugin (its value or
// failure, the status code, content type, headers, hints and an optional body stream), and
// FillResponse, which turns it into the host's response record.
//
// A result owns its value, its headers and its body stream object. FillResponse moves the
// stream object into the response (the host then owns it and releases it through the stream
// release function of the response); everything else is copied into memory the response's
// release function frees.
//
// A result is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "binding/binding_result.h"
#include "binding/property.h"
#include "core/abi/host_records.h"

namespace Brox {

class BindingTypeRegistry;

// A streamed response body. The host reads it in chunks through the response's stream read
// function and destroys it through the stream release function.
class RemotingBodyStream {
public:
    // Delivers the next chunk into `buffer`: `length` holds the capacity on entry and the bytes
    // delivered on return; `more` says whether more data may follow. Returns success.
    virtual bool Read(void* buffer, uint32_t* length, bool* more) = 0;
    // The total length of the body in bytes.
    virtual uint32_t Size() const = 0;
    virtual ~RemotingBodyStream() = default;
};

struct RemotingResult {
    BindingResult result;                        // the value, or the failure and its message
    uint8_t hintByte = 0;                        // copied to the response unchanged
    uint32_t hintCode = 0;                       // 1, 2 or 3 copied; anything else written as 0
    uint32_t statusCode = 0;                     // 0 unless the function sets one
    std::string contentType;                     // empty: the response gets the static ""
    std::map<std::string, std::string> headers;  // copied in this (name) order
    std::unique_ptr<RemotingBodyStream> body;    // null unless the body is streamed

    bool Succeeded() const { return result.Succeeded(); }
    // Marks the result failed with `message`. Callers keep the first failure: each step enters
    // through result.IfSucceeded (binding/binding_result.h).
    void SetError(const std::string& message) { result.SetError(message); }
};

// Fills `response` from `result` (the response is expected released, as ResetResponse leaves
// it): the value converted to a host value (enumeration values named through `registry` when
// given) or the error text, the hints, the status code, a copy of the content type, copies of
// the headers, and the body stream, which is moved out of the result. Throws std::bad_alloc when
// memory runs out; what was placed into the response by then is released by the response's release
// function.
void FillResponse(HostResponse* response, RemotingResult& result,
                  const BindingTypeRegistry* registry);

}  // namespace Brox
