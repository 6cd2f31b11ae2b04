// The MessagePack reader: decodes one MessagePack value from a byte buffer into a dynamic value
// (binding/property.h) and reports how many bytes it consumed.
//
// Choices.
//   - Depth: unbounded. Decoding is iterative over an explicit frame stack (heap memory), so a
//     million nested arrays read on any thread; the tree is cleared and destroyed iteratively.
//   - Numbers: positive fixints (0x00-0x7F), negative fixints and int 8..64 become "signed";
//     uint 8..64 become "unsigned" (so 0x05 is signed 5 and 0xCC 0x05 unsigned 5); float 32
//     is widened to "float", float 64 is "float".
//   - Strings are taken byte for byte (no UTF-8 check) and end at their first NUL, like every
//     text of a dynamic value; bin 8/16/32 become "blob".
//   - Maps become structures. Keys must be strings (fixstr, str 8/16/32). A repeated key reads
//     into the same member: a scalar replaces it, a map merges into an earlier map, an array
//     appends to an earlier array, and nil leaves it unchanged.
//   - Rejected: 0xC1 (never used), ext 8/16/32 and fixext 1..16 (timestamps included), with
//     "Invalid MessagePack data at position N." (N just after the type byte).
//   - Truncation: a payload, length or count field, string or blob that runs past the end fails
//     (message_pack_messages.h), while input that ends inside an array or map is a success
//     holding what was read; a key whose value is missing creates no member.
//   - Decoding stops after the first complete top-level value: trailing bytes are not read,
//     and the caller compares the consumed count with the length. Bytes at or after `length`
//     are never read. Empty input reads as an empty value.
//
//   std::size_t consumed = 0;
//   Brox::BindingResult result = Brox::PropertyFromMessagePack(bytes, size, &consumed);
//
// Ownership: the result is a root owning its tree; the input is only read during the call.
//
// Exceptions: no input raises one; bad input of any kind is a failed result. Only the two
// standard errors of the dynamic value leave the call: std::bad_alloc when memory runs out and
// std::length_error for an array of more than BindingProperty::kMaxElements elements (hundreds
// of megabytes of input). Both stay exceptions, as everywhere in the framework, because a failed
// result needs memory of its own; the plugin's boundary (the remoting dispatch, the host callbacks)
// turns them into a failure. Nothing leaks either way. The JSON, MessagePack and YAML readers
// behave alike here.
//
// Threading: reentrant; each call and each reader object builds its own tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "binding/binding_result.h"
#include "binding/property.h"

namespace Brox {

// Decodes the value at the start of `data` (`length` bytes). `consumed` (may be null) receives
// the position reached: the bytes of the value on success, the point of failure otherwise.
[[nodiscard]] BindingResult PropertyFromMessagePack(const void* data, std::size_t length,
                                                    std::size_t* consumed);

// The decoder behind PropertyFromMessagePack: one object per input.
class BindingMessagePackReader {
public:
    // Frames reserved before decoding begins: 16; the stack grows as nesting needs.
    static constexpr std::size_t kInitialFrames = 16;

    BindingMessagePackReader(const void* data, std::size_t length) noexcept
        : data_(static_cast<const std::uint8_t*>(data)), length_(data != nullptr ? length : 0) {}
    BindingMessagePackReader(const BindingMessagePackReader&) = delete;
    BindingMessagePackReader& operator=(const BindingMessagePackReader&) = delete;

    // Decodes into `result` (replacing what it held). Returns result.Succeeded().
    bool Read(BindingResult& result);
    // The byte offset reached by the last Read.
    std::size_t Position() const noexcept { return position_; }

private:
    // An open array or map: the value being filled, the items it expects (elements, or twice
    // the pairs), the items taken so far and, between a key and its value, the pending name
    // (a view of the input).
    struct Frame {
        BindingProperty* value;
        std::uint64_t expected;
        std::uint64_t taken;
        const char* name;
        std::size_t nameLength;
        bool structure;
    };

    enum class Step { kScalar, kContainer, kFailed };

    // Decodes the value whose type byte is at the position into `target`. Arrays and maps
    // push a frame for their items.
    Step ReadValue(BindingProperty& target, BindingResult& result);
    // Reads the key of the map on top of the stack into its pending name.
    bool ReadKey(Frame& frame, BindingResult& result);
    // Reads an N-byte big-endian field; fails with the N-bit truncation message.
    bool ReadField(std::size_t bytes, std::uint64_t& value, BindingResult& result);
    // Checks that `size` bytes follow the position; fails with `message` (size, position).
    bool Have(std::uint64_t size, const char* message, BindingResult& result);

    const std::uint8_t* data_;
    std::size_t length_;
    std::size_t position_ = 0;
    std::vector<Frame> frames_;
};

}  // namespace Brox
