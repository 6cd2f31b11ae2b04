// Fuzz target of the MessagePack reader (formats/message_pack_reader.h).
//
// Oracle: a decoder of this target's own, written from the format's type table, that gives
// the outcome the reader documents: success or the exact failure message, the consumed count,
// and (for trees up to kModelDepth deep) the value, built with the reader's rules for
// repeated keys, nil, texts cut at NUL and input that ends inside a container.
//   - The consumed count never exceeds the length and equals the model's.
//   - A failure holds only its message, one of the documented texts with the model's numbers.
//   - Decoding exactly the consumed bytes of a success gives the same success again.
//   - Nothing leaks; no byte at or after the length is read (exact-size copies).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "binding/binding_result.h"
#include "core/formatting/format.h"
#include "formats/message_pack_messages.h"
#include "formats/message_pack_reader.h"
#include "fuzz/internal/fuzz_support.h"
#include "fuzz/internal/model_value.h"

namespace {

using Brox::BindingResult;
using Brox::FuzzSupport::ModelValue;
namespace Messages = Brox::MessagePackMessages;

// Trees deeper than this are checked by outcome only: the comparison recurses.
constexpr std::size_t kModelDepth = 256;

struct Expected {
    bool succeeded = true;
    std::string message;
    std::size_t consumed = 0;
    bool haveValue = true;  // false when the tree went deeper than kModelDepth
    ModelValue value;
};

// An open array or map: its value (null once the tree is too deep to model), the items still
// expected (twice the pairs for a map) and, for maps, whether the next item is a key.
struct Open {
    ModelValue* value;
    std::uint64_t remaining;
    bool map;
    bool keyTurn;
    std::string key;
};

class ModelDecoder {
public:
    ModelDecoder(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}

    Expected Decode() {
        if (length_ == 0) {
            return std::move(expected_);
        }
        if (Value(&expected_.value)) {
            while (position_ < length_ && !stack_.empty()) {
                Open& top = stack_.back();
                if (top.remaining == 0) {
                    stack_.pop_back();
                    continue;
                }
                --top.remaining;
                if (top.map && top.keyTurn) {
                    top.keyTurn = false;
                    if (!Key(top.key)) {
                        break;
                    }
                    continue;
                }
                ModelValue* slot = nullptr;
                if (top.value != nullptr) {
                    slot = top.map ? &top.value->Member(top.key) : &top.value->AppendElement();
                }
                if (top.map) {
                    top.keyTurn = true;
                }
                if (!Value(slot)) {
                    break;
                }
            }
        }
        expected_.consumed = position_;
        if (!expected_.succeeded) {
            expected_.value.Reset();
        }
        return std::move(expected_);
    }

private:
    bool Fail(std::string message) {
        expected_.succeeded = false;
        expected_.message = std::move(message);
        return false;
    }

    // A big-endian field of `width` bytes at the position.
    bool Field(std::size_t width, std::uint64_t& value) {
        if (length_ - position_ < width) {
            const char* text = width == 1   ? Messages::kTruncated8
                               : width == 2 ? Messages::kTruncated16
                               : width == 4 ? Messages::kTruncated32
                                            : Messages::kTruncated64;
            return Fail(Brox::Format(text, position_));
        }
        value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | data_[position_ + i];
        }
        position_ += width;
        return true;
    }

    // `size` bytes of a string or blob at the position.
    bool Bytes(std::uint64_t size, const char* message, std::string_view& bytes) {
        if (length_ - position_ < size) {
            return Fail(Brox::Format(message, size, position_));
        }
        bytes = std::string_view(reinterpret_cast<const char*>(data_ + position_),
                                 static_cast<std::size_t>(size));
        position_ += static_cast<std::size_t>(size);
        return true;
    }

    // The length of a string whose type byte was just read, or false when it is none.
    bool StringLength(std::uint8_t type, std::uint64_t& size, bool& isString) {
        isString = true;
        if (type >= 0xA0 && type <= 0xBF) {
            size = type & 0x1F;
            return true;
        }
        if (type == 0xD9) {
            return Field(1, size);
        }
        if (type == 0xDA) {
            return Field(2, size);
        }
        if (type == 0xDB) {
            return Field(4, size);
        }
        isString = false;
        return true;
    }

    bool Key(std::string& key) {
        const std::uint8_t type = data_[position_++];
        std::uint64_t size = 0;
        bool isString = false;
        if (!StringLength(type, size, isString)) {
            return false;
        }
        if (!isString) {
            return Fail(Brox::Format(Messages::kKeyNotString, position_));
        }
        std::string_view bytes;
        if (!Bytes(size, Messages::kStringTruncated, bytes)) {
            return false;
        }
        key.assign(bytes);
        return true;
    }

    void Push(ModelValue* slot, std::uint64_t items, bool map) {
        ModelValue* value = nullptr;
        if (slot != nullptr && stack_.size() < kModelDepth) {
            value = map ? &slot->MakeStructure() : &slot->MakeCollection();
        } else {
            expected_.haveValue = false;
        }
        stack_.push_back(Open{value, items, map, true, std::string()});
    }

    // The value whose type byte is at the position, into `slot` (null: not modelled).
    bool Value(ModelValue* slot) {
        ModelValue ignored;
        ModelValue& target = slot != nullptr ? *slot : ignored;
        const std::uint8_t type = data_[position_++];
        std::uint64_t field = 0;
        if (type <= 0x7F || type >= 0xE0) {
            target.SetSigned(static_cast<std::int8_t>(type));
            return true;
        }
        if (type >= 0x80 && type <= 0x8F) {
            Push(slot, std::uint64_t{type & 0x0Fu} * 2, true);
            return true;
        }
        if (type >= 0x90 && type <= 0x9F) {
            Push(slot, type & 0x0Fu, false);
            return true;
        }
        std::uint64_t size = 0;
        bool isString = false;
        if (!StringLength(type, size, isString)) {
            return false;
        }
        if (isString) {
            std::string_view bytes;
            if (!Bytes(size, Messages::kStringTruncated, bytes)) {
                return false;
            }
            target.SetString(bytes);
            return true;
        }
        switch (type) {
            case 0xC0:
                return true;  // nil: a fresh slot stays empty, a repeated member unchanged
            case 0xC2:
            case 0xC3:
                target.SetBool(type == 0xC3);
                return true;
            case 0xC4:
            case 0xC5:
            case 0xC6: {
                if (!Field(type == 0xC4 ? 1 : type == 0xC5 ? 2 : 4, field)) {
                    return false;
                }
                std::string_view bytes;
                if (!Bytes(field, Messages::kBytesTruncated, bytes)) {
                    return false;
                }
                target.SetBlob(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
                return true;
            }
            case 0xCA: {
                if (!Field(4, field)) {
                    return false;
                }
                const std::uint32_t bits = static_cast<std::uint32_t>(field);
                float value;
                std::memcpy(&value, &bits, sizeof value);
                target.SetFloat(static_cast<double>(value));
                return true;
            }
            case 0xCB: {
                if (!Field(8, field)) {
                    return false;
                }
                double value;
                std::memcpy(&value, &field, sizeof value);
                target.SetFloat(value);
                return true;
            }
            case 0xCC:
            case 0xCD:
            case 0xCE:
            case 0xCF:
                if (!Field(std::size_t{1} << (type - 0xCC), field)) {
                    return false;
                }
                target.SetUnsigned(field);
                return true;
            case 0xD0:
                if (!Field(1, field)) {
                    return false;
                }
                target.SetSigned(static_cast<std::int8_t>(field));
                return true;
            case 0xD1:
                if (!Field(2, field)) {
                    return false;
                }
                target.SetSigned(static_cast<std::int16_t>(field));
                return true;
            case 0xD2:
                if (!Field(4, field)) {
                    return false;
                }
                target.SetSigned(static_cast<std::int32_t>(field));
                return true;
            case 0xD3:
                if (!Field(8, field)) {
                    return false;
                }
                target.SetSigned(static_cast<std::int64_t>(field));
                return true;
            case 0xDC:
            case 0xDD:
                if (!Field(type == 0xDC ? 2 : 4, field)) {
                    return false;
                }
                Push(slot, field, false);
                return true;
            case 0xDE:
            case 0xDF:
                if (!Field(type == 0xDE ? 2 : 4, field)) {
                    return false;
                }
                Push(slot, field * 2, true);
                return true;
            default:
                // 0xC1, ext 8/16/32 (0xC7-0xC9), fixext (0xD4-0xD8)
                return Fail(Brox::Format(Messages::kInvalidData, position_));
        }
    }

    const std::uint8_t* data_;
    std::size_t length_;
    std::size_t position_ = 0;
    std::vector<Open> stack_;
    Expected expected_;
};

void CheckOutcome(const char* form, const BindingResult& result, std::size_t consumed,
                  std::size_t length, const Expected& expected) {
    const std::string where = std::string(form) + ": ";
    BROX_FUZZ_CHECK(consumed <= length, where + "consumed " + std::to_string(consumed) + " of " +
                                            std::to_string(length) + " bytes");
    BROX_FUZZ_CHECK(consumed == expected.consumed, where + "consumed " + std::to_string(consumed) +
                                                       ", expected " +
                                                       std::to_string(expected.consumed));
    if (expected.succeeded) {
        BROX_FUZZ_CHECK(result.Succeeded(),
                        where + "failed with \"" + std::string(result.ErrorMessage()) + "\"");
        if (expected.haveValue) {
            const std::string difference = Brox::FuzzSupport::Compare(result, expected.value);
            BROX_FUZZ_CHECK(difference.empty(), where + difference);
        }
        return;
    }
    BROX_FUZZ_CHECK(!result.Succeeded(),
                    where + "succeeded; expected \"" + expected.message + "\"");
    const std::string shape = Brox::FuzzSupport::CheckFailedShape(result);
    BROX_FUZZ_CHECK(shape.empty(), where + shape);
    BROX_FUZZ_CHECK(result.ErrorMessage() == expected.message,
                    where + "message \"" + std::string(result.ErrorMessage()) + "\", expected \"" +
                        expected.message + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Expected expected = ModelDecoder(data, size).Decode();
    const Brox::TestSupport::ExactCopy copy(data, size);
    Brox::FuzzSupport::CheckLeavesNothing([&] {
        std::size_t consumed = size + 1;
        const BindingResult result = Brox::PropertyFromMessagePack(copy.data(), size, &consumed);
        CheckOutcome("whole input", result, consumed, size, expected);
        if (result.Succeeded() && consumed < size) {
            // The value's own bytes, with nothing after them.
            const Brox::TestSupport::ExactCopy prefix(data, consumed);
            std::size_t again = consumed + 1;
            const BindingResult reread =
                Brox::PropertyFromMessagePack(prefix.data(), consumed, &again);
            CheckOutcome("the consumed bytes alone", reread, again, consumed, expected);
        }
    });
    // A null count pointer is allowed.
    Brox::FuzzSupport::CheckLeavesNothing([&] {
        const BindingResult result = Brox::PropertyFromMessagePack(copy.data(), size, nullptr);
        BROX_FUZZ_CHECK(result.Succeeded() == expected.succeeded,
                        std::string("without a count: outcome differs"));
    });
    return 0;
}
