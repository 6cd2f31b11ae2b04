// Fuzz target of the JSON reader (formats/json_reader.h).
//
// Oracle: the same text, cut at its first NUL, parsed into a RapidJSON document tree with the
// reader's flags. A nesting scan of our own decides first whether the text goes deeper than
// kJsonMaxDepth before any syntax error, so the document parse never recurses deeper than
// the reader would.
//   - Both entry points (NUL-terminated text, pointer and length over an exact-size copy) give
//     the same outcome.
//   - The document parses: the reader succeeds with the value the tree gives under the
//     reader's rules (integers by sign, other numbers float, repeated names merged, null
//     leaving a value, texts cut at NUL). An empty document is a success with an empty value.
//   - The document fails: the reader fails with "Error: <text> at offset <offset>." for the
//     document's error code and offset, the result holding only its message.
//   - Too deep: the reader fails with the nesting message at the offset just after the bracket
//     that went too deep, unless a syntax error comes first.
//   - Nothing leaks.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "binding/binding_result.h"
#include "core/formatting/format.h"
#include "formats/internal/json_handler.h"
#include "formats/json_messages.h"
#include "formats/json_reader.h"
#include "fuzz/internal/fuzz_support.h"
#include "fuzz/internal/model_value.h"

namespace {

using Brox::BindingResult;
using Brox::FuzzSupport::ModelValue;
using Brox::FuzzSupport::Printable;

std::string ErrorText(const char* text, std::size_t offset) {
    return Brox::Format(Brox::JsonMessages::kParseError, text, static_cast<unsigned>(offset));
}

// The offset just after the bracket that opens level kJsonMaxDepth + 1, or npos when the text
// never goes that deep. Strings are skipped with their escapes; up to the first syntax error
// this sees the brackets the reader sees.
std::size_t TooDeepOffset(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > Brox::kJsonMaxDepth) {
                return i + 1;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::string_view::npos;
}

// Applies a document value to a model slot as the reader's event handler writes values.
void Apply(ModelValue& slot, const rapidjson::Value& value) {
    switch (value.GetType()) {
        case rapidjson::kNullType:
            return;  // an element or member is created empty; an existing value stays
        case rapidjson::kFalseType:
        case rapidjson::kTrueType:
            slot.SetBool(value.GetBool());
            return;
        case rapidjson::kNumberType:
            if (value.IsDouble()) {
                slot.SetFloat(value.GetDouble());
            } else if (value.IsUint64()) {
                slot.SetUnsigned(value.GetUint64());
                slot.zeroOfEitherSign = value.GetUint64() == 0;
            } else {
                slot.SetSigned(value.GetInt64());
            }
            return;
        case rapidjson::kStringType:
            slot.SetString(std::string_view(value.GetString(), value.GetStringLength()));
            return;
        case rapidjson::kArrayType:
            slot.MakeCollection();
            for (const rapidjson::Value& element : value.GetArray()) {
                Apply(slot.AppendElement(), element);
            }
            return;
        case rapidjson::kObjectType:
            slot.MakeStructure();
            for (const auto& member : value.GetObject()) {
                Apply(slot.Member(
                          std::string_view(member.name.GetString(), member.name.GetStringLength())),
                      member.value);
            }
            return;
    }
}

// What the reader must give for `text` (already cut at its first NUL): success with a model,
// or failure with a message.
struct Expected {
    bool succeeded = true;
    std::string message;
    ModelValue value;
};

Expected ExpectedOutcome(const std::string& text) {
    Expected expected;
    const std::size_t tooDeep = TooDeepOffset(text);
    if (tooDeep != std::string_view::npos) {
        // Only the text up to the bracket that went too deep is read.
        const std::string prefix = text.substr(0, tooDeep);
        rapidjson::Document document;
        document.Parse<rapidjson::kParseDefaultFlags>(prefix.c_str());
        BROX_FUZZ_CHECK(document.HasParseError(),
                        "an unclosed prefix parsed: " + Printable(prefix));
        expected.succeeded = false;
        expected.message = document.GetErrorOffset() < tooDeep
                               ? ErrorText(Brox::JsonParseErrorText(document.GetParseError()),
                                           document.GetErrorOffset())
                               : ErrorText(Brox::JsonMessages::kNestingTooDeep, tooDeep);
        return expected;
    }
    rapidjson::Document document;
    document.Parse<rapidjson::kParseDefaultFlags>(text.c_str());
    if (!document.HasParseError()) {
        Apply(expected.value, document);
        return expected;
    }
    if (document.GetParseError() == rapidjson::kParseErrorDocumentEmpty) {
        return expected;
    }
    expected.succeeded = false;
    expected.message =
        ErrorText(Brox::JsonParseErrorText(document.GetParseError()), document.GetErrorOffset());
    return expected;
}

// "Error: " ... " at offset N." with N a decimal number no larger than the text's length.
bool HasErrorForm(std::string_view message, std::size_t length) {
    constexpr std::string_view kHead = "Error: ";
    constexpr std::string_view kOffset = " at offset ";
    if (message.size() < kHead.size() + kOffset.size() + 2 || message.substr(0, 7) != kHead ||
        message.back() != '.') {
        return false;
    }
    const std::size_t at = message.rfind(kOffset);
    if (at == std::string_view::npos || at <= kHead.size()) {
        return false;
    }
    const std::string_view digits =
        message.substr(at + kOffset.size(), message.size() - 1 - at - kOffset.size());
    if (digits.empty() || digits.size() > 10) {
        return false;
    }
    std::uint64_t offset = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        offset = offset * 10 + static_cast<unsigned>(c - '0');
    }
    return offset <= length;
}

void CheckOutcome(const char* form, const BindingResult& result, const Expected& expected,
                  const std::string& text) {
    const std::string where = std::string(form) + " form, text \"" + Printable(text) + "\": ";
    if (expected.succeeded) {
        BROX_FUZZ_CHECK(result.Succeeded(), where + "failed with \"" +
                                                std::string(result.ErrorMessage()) +
                                                "\"; the document parses");
        const std::string difference = Brox::FuzzSupport::Compare(result, expected.value);
        BROX_FUZZ_CHECK(difference.empty(), where + difference);
        return;
    }
    BROX_FUZZ_CHECK(!result.Succeeded(),
                    where + "succeeded; expected \"" + expected.message + "\"");
    const std::string shape = Brox::FuzzSupport::CheckFailedShape(result);
    BROX_FUZZ_CHECK(shape.empty(), where + shape);
    const std::string_view message = result.ErrorMessage();
    BROX_FUZZ_CHECK(HasErrorForm(message, text.size()),
                    where + "message \"" + std::string(message) + "\" has the wrong form");
    BROX_FUZZ_CHECK(message == expected.message, where + "message \"" + std::string(message) +
                                                     "\", expected \"" + expected.message + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    // The reader's text ends at the first NUL.
    const std::string text(Brox::FuzzSupport::UpToNul(std::string_view(bytes, size)));
    const Expected expected = ExpectedOutcome(text);
    const Brox::TestSupport::ExactCopy copy(bytes, size);

    Brox::FuzzSupport::CheckLeavesNothing([&] {
        const BindingResult fromString = Brox::PropertyFromJson(std::string(bytes, size));
        CheckOutcome("std::string", fromString, expected, text);
    });
    Brox::FuzzSupport::CheckLeavesNothing([&] {
        const BindingResult fromLength = Brox::PropertyFromJson(copy.data(), copy.size());
        CheckOutcome("pointer and length", fromLength, expected, text);
    });
    return 0;
}
