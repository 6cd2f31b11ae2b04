// Filling and releasing the host's response records (Brox::HostResponse) and the host value
// records inside them.
//
// Everything the plugin places into a response or a host value is allocated with the counting
// allocator's malloc-style functions (Brox::Memory::Allocate, DuplicateString), so that the
// release function stored in the response (ReleaseResponse) can free it. Borrowed tags (5, 7)
// and texts the record does not own (an error whose owned byte is 0, the static "" content
// type) are never freed.
//
// None of these functions throws. Each works on the record it is given; records are used on the
// host's thread.
#pragma once

#include <string_view>

#include "core/abi/host_records.h"

namespace Brox {

// The static empty text written as the content type of a response without one; the release
// function recognises it and does not free it.
extern const char kEmptyContentType[];

// Frees everything an owned host value holds (owned strings and blobs, the arrays of
// collections and structures, owned member names), at every level, and zeroes the record.
// Borrowed strings and blobs are left alone. The walk does not recurse: values nested any
// number of levels deep are freed on a small thread stack, and it keeps working (more slowly)
// when the allocator refuses memory for its path.
void ReleaseHostValue(HostValue* value) noexcept;

// Sets the error of a response: releases its value, stores a newly allocated copy of `message`
// as its error text and marks the text owned. When the copy cannot be allocated the error
// points at the static out-of-memory text and is marked not owned, so the response still says
// that the call failed.
void SetResponseError(HostResponse* response, std::string_view message) noexcept;

// The response release function (offset 58 of every response the plugin fills): frees the
// value, the owned error text, a non-empty content type, the headers and their array, and
// zeroes all 62 bytes. Calling it again is harmless. A body stream is not touched: the host
// owns it once the response is filled and gives it back through the stream release function.
void BROX_HOST_CALL ReleaseResponse(HostResponse* response) noexcept;

// Prepares a response the plugin is about to fill: releases it once (the host may hand in a
// used record) and stores ReleaseResponse in it.
void ResetResponse(HostResponse* response) noexcept;

// The stream forwarding functions (offsets 38 and 42): the read function forwards to the body
// stream object's read operation; the release function destroys the stream object (nothing for
// null).
bool BROX_HOST_CALL StreamRead(void* stream, void* buffer, uint32_t* length, bool* more) noexcept;
void BROX_HOST_CALL StreamRelease(void* stream) noexcept;

}  // namespace Brox
