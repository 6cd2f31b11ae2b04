/*
 * Decodes one MessagePack value from a byte buffer into a BindingResult tree without recursion.
 * PropertyFromMessagePack builds a reader and calls Read, which hands the root to ReadValue and
 * then loops over a stack of open arrays and maps, taking one element, key or member value per
 * turn. ReadValue looks the type byte up in a 256-entry table, reads payloads through ReadField
 * and Have, and pushes a frame for a container. The methods share position_, which never passes
 * length_; ReadValue and ReadKey need an unread byte, which Read makes sure of first.
 */
#include "formats/message_pack_reader.h"

#include <array>
#include <cstring>
#include <string_view>

#include "binding/binding_result.h"
#include "core/formatting/format.h"
#include "formats/message_pack_messages.h"

namespace Brox {

namespace {

// The class of each type byte: fixints share one class, each other type byte has its own, and
// the fixed ranges (fixstr, fixarray, fixmap) one each.
enum class ByteClass : std::uint8_t {
    kInvalid,  // 0xC1, ext 8/16/32, fixext 1/2/4/8/16
    kFixint,   // 0x00-0x7F, 0xE0-0xFF: the byte as a signed 8-bit number
    kNil,
    kFalse,
    kTrue,
    // ReadValue turns the distance from kUint8 into a width, so the four unsigned classes must
    // stay adjacent and in this order, as must kInt8 to kInt64.
    kUint8,
    kUint16,
    kUint32,
    kUint64,
    kInt8,
    kInt16,
    kInt32,
    kInt64,
    kFloat32,
    kFloat64,
    kFixstr,
    kStr8,
    kStr16,
    kStr32,
    kBin8,
    kBin16,
    kBin32,
    kFixarray,
    kArray16,
    kArray32,
    kFixmap,
    kMap16,
    kMap32,
};

// Later assignments win, so the bytes that nothing below overwrites keep kInvalid: 0xC1, 0xC7 to
// 0xC9 and 0xD4 to 0xD8. The table covers all values of a std::uint8_t, so indexing by a raw byte
// needs no range check.
constexpr std::array<ByteClass, 256> MakeClassTable() {
    std::array<ByteClass, 256> table{};
    for (int b = 0; b < 256; ++b) {
        table[b] = ByteClass::kInvalid;
    }
    for (int b = 0x00; b <= 0x7F; ++b) {
        table[b] = ByteClass::kFixint;
    }
    for (int b = 0x80; b <= 0x8F; ++b) {
        table[b] = ByteClass::kFixmap;
    }
    for (int b = 0x90; b <= 0x9F; ++b) {
        table[b] = ByteClass::kFixarray;
    }
    for (int b = 0xA0; b <= 0xBF; ++b) {
        table[b] = ByteClass::kFixstr;
    }
    for (int b = 0xE0; b <= 0xFF; ++b) {
        table[b] = ByteClass::kFixint;
    }
    table[0xC0] = ByteClass::kNil;
    table[0xC2] = ByteClass::kFalse;
    table[0xC3] = ByteClass::kTrue;
    table[0xC4] = ByteClass::kBin8;
    table[0xC5] = ByteClass::kBin16;
    table[0xC6] = ByteClass::kBin32;
    table[0xCA] = ByteClass::kFloat32;
    table[0xCB] = ByteClass::kFloat64;
    table[0xCC] = ByteClass::kUint8;
    table[0xCD] = ByteClass::kUint16;
    table[0xCE] = ByteClass::kUint32;
    table[0xCF] = ByteClass::kUint64;
    table[0xD0] = ByteClass::kInt8;
    table[0xD1] = ByteClass::kInt16;
    table[0xD2] = ByteClass::kInt32;
    table[0xD3] = ByteClass::kInt64;
    table[0xD9] = ByteClass::kStr8;
    table[0xDA] = ByteClass::kStr16;
    table[0xDB] = ByteClass::kStr32;
    table[0xDC] = ByteClass::kArray16;
    table[0xDD] = ByteClass::kArray32;
    table[0xDE] = ByteClass::kMap16;
    table[0xDF] = ByteClass::kMap32;
    return table;
}

constexpr std::array<ByteClass, 256> kClassOf = MakeClassTable();

// Elements reserved up front for an array: its count, but never more than the bytes left
// (each element takes at least one) nor more than this bound (4096), so that a forged count
// cannot make a small input claim a large block.
constexpr std::uint64_t kMaxReservedElements = 4096;

// Big-endian field of 1, 2, 4 or 8 bytes at `p`.
inline std::uint64_t LoadBigEndian(const std::uint8_t* p, std::size_t bytes) noexcept {
    // The result is zero-extended, so a signed field still needs its sign restored by the caller.
    // The wider cases use memcpy because `p` may have any alignment, then swap the bytes for a
    // little-endian host: 00 00 00 02 loads as 0x02000000 and swaps to 2.
    switch (bytes) {
        case 1:
            return p[0];
        case 2:
            return (std::uint64_t{p[0]} << 8) | p[1];
        case 4: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return __builtin_bswap32(v);
        }
        default: {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            return __builtin_bswap64(v);
        }
    }
}

const char* TruncatedMessage(std::size_t bytes) noexcept {
    switch (bytes) {
        case 1:
            return MessagePackMessages::kTruncated8;
        case 2:
            return MessagePackMessages::kTruncated16;
        case 4:
            return MessagePackMessages::kTruncated32;
        default:
            return MessagePackMessages::kTruncated64;
    }
}

// Width of the length field of str/bin 8/16/32 and of the count field of array/map 16/32.
constexpr std::size_t FieldWidth(ByteClass c) noexcept {
    switch (c) {
        case ByteClass::kStr8:
        case ByteClass::kBin8:
            return 1;
        case ByteClass::kStr16:
        case ByteClass::kBin16:
        case ByteClass::kArray16:
        case ByteClass::kMap16:
            return 2;
        default:
            return 4;
    }
}

}  // namespace

BindingResult PropertyFromMessagePack(const void* data, std::size_t length, std::size_t* consumed) {
    BindingResult result;
    BindingMessagePackReader reader(data, length);
    reader.Read(result);
    if (consumed != nullptr) {
        *consumed = reader.Position();
    }
    return result;
}

inline bool BindingMessagePackReader::ReadField(std::size_t bytes, std::uint64_t& value,
                                                BindingResult& result) {
    // Comparing with the bytes left cannot overflow, and the subtraction cannot wrap because
    // position_ stays at or below length_. On failure the position stays at the field's start: CD
    // 01 has one byte left where two are needed and fails at position 1.
    if (length_ - position_ < bytes) {
        result.SetError(Format(TruncatedMessage(bytes), position_));
        return false;
    }
    value = LoadBigEndian(data_ + position_, bytes);
    position_ += bytes;
    return true;
}

inline bool BindingMessagePackReader::Have(std::uint64_t size, const char* message,
                                           BindingResult& result) {
    // Passing also proves that `size` is at most length_, so the callers' later casts to
    // std::size_t lose nothing.
    if (length_ - position_ < size) {
        result.SetError(Format(message, size, position_));
        return false;
    }
    return true;
}

// Leaves the position on the first byte after the key, where the value starts. It creates no
// member: the name waits in the frame until Read knows that a value follows.
bool BindingMessagePackReader::ReadKey(Frame& frame, BindingResult& result) {
    ByteClass c = kClassOf[data_[position_++]];
    std::uint64_t size;
    if (c == ByteClass::kFixstr) {
        size = data_[position_ - 1] & 0x1F;
    } else if (c == ByteClass::kStr8 || c == ByteClass::kStr16 || c == ByteClass::kStr32) {
        if (!ReadField(FieldWidth(c), size, result)) {
            return false;
        }
    } else {
        result.SetError(Format(MessagePackMessages::kKeyNotString, position_));
        return false;
    }
    if (!Have(size, MessagePackMessages::kStringTruncated, result)) {
        return false;
    }
    // This points into the input and has no terminating NUL, hence the separate length.
    frame.name = reinterpret_cast<const char*>(data_ + position_);
    frame.nameLength = static_cast<std::size_t>(size);
    position_ += static_cast<std::size_t>(size);
    return true;
}

// Scalars are complete on return. For a container just the header has been read, and Read fills it
// through the pushed frame. After an error the target is not touched again.
BindingMessagePackReader::Step BindingMessagePackReader::ReadValue(BindingProperty& target,
                                                                   BindingResult& result) {
    std::uint8_t type = data_[position_++];
    ByteClass c = kClassOf[type];
    std::uint64_t field = 0;
    switch (c) {
        case ByteClass::kFixint:
            target.SetSigned(static_cast<std::int8_t>(type));
            return Step::kScalar;
        case ByteClass::kNil:
            return Step::kScalar;  // a fresh element stays empty, a repeated member unchanged
        case ByteClass::kFalse:
        case ByteClass::kTrue:
            target.SetBool(c == ByteClass::kTrue);
            return Step::kScalar;
        case ByteClass::kUint8:
        case ByteClass::kUint16:
        case ByteClass::kUint32:
        case ByteClass::kUint64: {
            // Each class one step further doubles the width: kUint32 is two after kUint8, so 1 <<
            // 2 gives 4 bytes.
            std::size_t width = std::size_t{1}
                                << (static_cast<int>(c) - static_cast<int>(ByteClass::kUint8));
            if (!ReadField(width, field, result)) {
                return Step::kFailed;
            }
            target.SetUnsigned(field);
            return Step::kScalar;
        }
        case ByteClass::kInt8:
        case ByteClass::kInt16:
        case ByteClass::kInt32:
        case ByteClass::kInt64: {
            std::size_t width = std::size_t{1}
                                << (static_cast<int>(c) - static_cast<int>(ByteClass::kInt8));
            if (!ReadField(width, field, result)) {
                return Step::kFailed;
            }
            std::int64_t value;
            // The field arrives zero-extended, so it is cut to its own width and widened with its
            // sign: D1 80 00 loads as 32768, and the std::int16_t cast makes it -32768.
            switch (width) {
                case 1:
                    value = static_cast<std::int8_t>(field);
                    break;
                case 2:
                    value = static_cast<std::int16_t>(field);
                    break;
                case 4:
                    value = static_cast<std::int32_t>(field);
                    break;
                default:
                    value = static_cast<std::int64_t>(field);
                    break;
            }
            target.SetSigned(value);
            return Step::kScalar;
        }
        case ByteClass::kFloat32: {
            if (!ReadField(4, field, result)) {
                return Step::kFailed;
            }
            std::uint32_t bits = static_cast<std::uint32_t>(field);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            target.SetFloat(value);
            return Step::kScalar;
        }
        case ByteClass::kFloat64: {
            if (!ReadField(8, field, result)) {
                return Step::kFailed;
            }
            double value;
            std::memcpy(&value, &field, sizeof value);
            target.SetFloat(value);
            return Step::kScalar;
        }
        case ByteClass::kFixstr:
        case ByteClass::kStr8:
        case ByteClass::kStr16:
        case ByteClass::kStr32: {
            if (c == ByteClass::kFixstr) {
                field = type & 0x1F;
            } else if (!ReadField(FieldWidth(c), field, result)) {
                return Step::kFailed;
            }
            if (!Have(field, MessagePackMessages::kStringTruncated, result)) {
                return Step::kFailed;
            }
            target.SetString(std::string_view(reinterpret_cast<const char*>(data_ + position_),
                                              static_cast<std::size_t>(field)));
            // Moves past the full declared length even when the text ends earlier at a NUL, so
            // that the next type byte is read from the right place.
            position_ += static_cast<std::size_t>(field);
            return Step::kScalar;
        }
        case ByteClass::kBin8:
        case ByteClass::kBin16:
        case ByteClass::kBin32: {
            if (!ReadField(FieldWidth(c), field, result)) {
                return Step::kFailed;
            }
            if (!Have(field, MessagePackMessages::kBytesTruncated, result)) {
                return Step::kFailed;
            }
            target.SetBlob(data_ + position_, static_cast<std::size_t>(field));
            position_ += static_cast<std::size_t>(field);
            return Step::kScalar;
        }
        case ByteClass::kFixarray:
        case ByteClass::kArray16:
        case ByteClass::kArray32: {
            if (c == ByteClass::kFixarray) {
                field = type & 0x0F;
            } else if (!ReadField(FieldWidth(c), field, result)) {
                return Step::kFailed;
            }
            target.MakeCollection();
            // The limits apply to the reservation, not to the count in the frame. DD FF FF FF FF
            // 01 has one byte left and reserves 1 element; a count of 10000 with 20000 bytes left
            // reserves 4096.
            std::uint64_t room = length_ - position_;
            std::uint64_t reserve = field < room ? field : room;
            if (reserve > kMaxReservedElements) {
                reserve = kMaxReservedElements;
            }
            if (reserve != 0) {
                // Size() is added because a repeated key can bring an array here that already
                // holds elements.
                std::uint64_t wanted = target.Size() + reserve;
                if (wanted > BindingProperty::kMaxElements) {
                    wanted = BindingProperty::kMaxElements;
                }
                target.Reserve(static_cast<std::size_t>(wanted));
            }
            // The frame keeps a pointer to `target`. Read adds only to the container on top of the
            // stack, so the one holding `target` does not grow until this frame is popped.
            frames_.push_back({&target, field, 0, nullptr, 0, false});
            return Step::kContainer;
        }
        case ByteClass::kFixmap:
        case ByteClass::kMap16:
        case ByteClass::kMap32: {
            if (c == ByteClass::kFixmap) {
                field = type & 0x0F;
            } else if (!ReadField(FieldWidth(c), field, result)) {
                return Step::kFailed;
            }
            target.MakeStructure();
            // Keys and values are counted separately, so an even `taken` means that a key comes
            // next. The largest count, 0xFFFFFFFF, doubles to 8589934590 and fits 64 bits.
            frames_.push_back({&target, field * 2, 0, nullptr, 0, true});
            return Step::kContainer;
        }
        case ByteClass::kInvalid:
            break;
    }
    // The payload of an ext type is not skipped, so C7 01 01 00 fails at position 1.
    result.SetError(Format(MessagePackMessages::kInvalidData, position_));
    return Step::kFailed;
}

bool BindingMessagePackReader::Read(BindingResult& result) {
    result.Reset();
    position_ = 0;
    frames_.clear();
    frames_.reserve(kInitialFrames);
    if (length_ == 0) {
        return true;
    }
    if (ReadValue(result, result) == Step::kFailed) {
        return false;
    }
    // Testing for a byte before each item gives ReadKey and ReadValue their type byte, and it lets
    // input that runs out between items end as a success with frames still open.
    while (position_ < length_ && !frames_.empty()) {
        Frame& top = frames_.back();
        // A full container is closed before another byte is read, so 80 80 ends after one byte.
        // Several finished levels can close in a row.
        if (top.taken == top.expected) {
            frames_.pop_back();
            continue;
        }
        BindingProperty* target;
        if (!top.structure) {
            // Counted while `top` is still valid. The element is appended only when a byte is
            // known to follow, so 92 01 gives one element and no empty second one.
            ++top.taken;
            BindingProperty* container = top.value;
            target = &container->AppendElement();
        } else if ((top.taken & 1) == 0) {
            ++top.taken;
            if (!ReadKey(top, result)) {
                return false;
            }
            // Goes back to the loop condition, because the input may end between the key and its
            // value.
            continue;
        } else {
            ++top.taken;
            target = &top.value->Member(std::string_view(top.name, top.nameLength));
        }
        // `top` may be invalidated from here on: ReadValue can push a frame.
        if (ReadValue(*target, result) == Step::kFailed) {
            return false;
        }
    }
    return true;
}

}  // namespace Brox
