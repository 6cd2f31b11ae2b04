// Conversion between the host's value records (Brox::HostValue) and dynamic values
// (Brox::BindingProperty). The mapping is structural, tag to kind one to one:
//
//   tag 0 empty   <-> empty          tag 5, 6 string  -> string   (the plugin writes 6)
//   tag 1 bool    <-> bool           tag 7, 8 blob    -> blob     (the plugin writes 8)
//   tag 2 signed  <-> signed         tag 9 collection <-> collection
//   tag 3 unsigned<-> unsigned       tag 10 structure <-> structure
//   tag 4 double  <-> float          enum values go out by name (tag 6) when a registry names
//                                    the number, otherwise as their number (tag 2)
//
// Ownership: FromHostValue only reads the host value (the host keeps it). ToHostValue fills an
// empty host value with memory from the counting allocator's malloc-style functions, owned by
// the host value and freed by ReleaseHostValue (remoting/host_response.h) — the response's
// release function does that for responses.
//
// Depth: both directions walk iteratively with a frame stack on the heap (the first frames on
// the caller's stack), so values nested any number of levels deep (the MessagePack reader and
// the dynamic value accept a million) convert on a small thread stack; ReleaseHostValue frees
// them the same way.
//
// Threading: no shared state; a conversion uses one value tree, on one thread.
#pragma once

#include <string_view>

#include "binding/binding_result.h"
#include "binding/property.h"
#include "core/abi/host_records.h"

namespace Brox {

class BindingTypeRegistry;

// The name of a host value tag in messages: "bool", "signed", "unsigned", "float", "string"
// (5, 6), "blob" (7, 8), "collection", "structure"; the empty text for every other tag.
[[nodiscard]] const char* HostValueTagName(uint32_t tag) noexcept;

// Fills `value` from `host`, replacing what it held. On a tag outside 0..10 sets the error of
// `response` (its value is released, the message copied and owned) to the incompatible-type
// message with `path` and returns false; what was converted before the failure stays in
// `value`. Strings are read up to their first NUL (the length field is not used), blobs over
// their length. A member name given twice ends up holding exactly the value of its last
// occurrence (a collection or structure is not merged with the earlier one). Throws
// std::bad_alloc and std::length_error as the dynamic value does.
[[nodiscard]] bool FromHostValue(HostResponse* response, BindingProperty& value,
                                 const HostValue& host, std::string_view path);

// The same walk reporting into `result` (SetError with the same message) instead of a response
// record; argument binding uses this form.
[[nodiscard]] bool FromHostValue(BindingResult& result, BindingProperty& value,
                                 const HostValue& host, std::string_view path);

// Fills `host`, which must be empty (tag 0, as freshly zeroed), from `value`. Enumeration
// values are named through `registry` when it is given and knows the number. Every value
// converts; the only failure is memory running out, which throws std::bad_alloc: the host value
// then holds what was converted so far and ReleaseHostValue frees it.
void ToHostValue(HostValue* host, const BindingProperty& value,
                 const BindingTypeRegistry* registry);

}  // namespace Brox
