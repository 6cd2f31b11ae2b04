#include "remoting/argument_binding.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "api/function_descriptor.h"
#include "binding/binding_result.h"
#include "core/formatting/format.h"
#include "core/formatting/string_helpers.h"
#include "formats/json_reader.h"
#include "formats/message_pack_reader.h"
#include "formats/yaml_reader.h"
#include "remoting/remoting_messages.h"
#include "remoting/url_helpers.h"

namespace Brox {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The prefixes of the accepted body content types, compared without regard to case.
struct BodyContentPrefix {
    std::string_view prefix;
    BodyContentClass bodyClass;
};
// Only the start of the content type is compared, so "application/json; charset=utf-8" counts as
// JSON. No entry is a prefix of another, so their order does not matter.
constexpr BodyContentPrefix kBodyContentPrefixes[] = {
    {"application/x-msgpack", BodyContentClass::MessagePack},
    {"application/json", BodyContentClass::Json},
    {"application/vnd.api+json", BodyContentClass::Json},
    {"application/x-yaml", BodyContentClass::Yaml},
};

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The leading bytes of MessagePack maps and arrays: 0x80 to 0x8F fixmap, 0x90 to 0x9F fixarray,
// 0xDC and 0xDD the longer arrays, 0xDE and 0xDF the longer maps.
bool IsMessagePackContainer(unsigned char byte) {
    return (byte >= 0x80 && byte <= 0x9F) || (byte >= 0xDC && byte <= 0xDF);
}

// Malformed and too large are kept apart because BindPath reports them with different messages.
enum class IndexParse { Ok, IncorrectFormat, OutOfRange };

// Reads an index segment (it begins with a decimal digit) in the base its prefix selects.
IndexParse ParseIndex(std::string_view segment, std::uint64_t& index) {
    int base = 10;
    std::string_view digits = segment;
    if (segment.size() >= 2 && segment[0] == '0' && (segment[1] == 'x' || segment[1] == 'X')) {
        base = 16;
        digits = segment.substr(2);
    } else if (segment.size() >= 2 && segment[0] == '0') {
        base = 8;
        digits = segment.substr(1);
    }
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    const auto [end, error] = std::from_chars(first, last, index, base);
    if (error == std::errc::result_out_of_range) {
        // The digits were all valid, there are just too many of them for 64 bits, unless
        // something else follows them.
        return end == last ? IndexParse::OutOfRange : IndexParse::IncorrectFormat;
    }
    if (error != std::errc() || end != last) {
        return IndexParse::IncorrectFormat;
    }
    return index > kMaxDottedKeyIndex ? IndexParse::OutOfRange : IndexParse::Ok;
}

// Cuts the text at the first NUL, or keeps the full length if there is none. The length is tested
// first so that memchr is not called for an empty body, whose pointer may be null.
std::string_view TextUpToNul(const std::uint8_t* data, std::size_t length) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = length ? std::memchr(text, '\0', length) : nullptr;
    return std::string_view(text, nul ? static_cast<const char*>(nul) - text : length);
}

}  // namespace

// Splits before decoding, so an escaped '&' or '=' stays part of its name or value. Only the first
// '=' separates: "x=a=b" gives x the value "a=b", and "flag" alone gives an empty value. When a
// name repeats, the last one wins.
TextArguments ParseQuery(std::string_view query) {
    TextArguments parameters;
    for (const std::string& piece : Split(query, "&")) {
        const std::size_t equals = piece.find('=');
        const std::string_view whole(piece);
        std::string name = UrlDecode(whole.substr(0, equals));
        std::string value =
            equals == std::string::npos ? std::string() : UrlDecode(whole.substr(equals + 1));
        parameters.insert_or_assign(std::move(name), std::move(value));
    }
    return parameters;
}

std::size_t ParameterIndex::Find(std::string_view name) const noexcept {
    const auto& parameters = function_->parameters;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i].name == name) {
            return i;
        }
    }
    return kNotFound;
}

ParameterIndex IndexParameters(const BindingFunctionDescriptor& function) {
    return ParameterIndex(function);
}

void BindTextArguments(BindingResult& result, std::vector<BindingProperty>& arguments,
                       const BindingFunctionDescriptor& function, const FunctionBinding& binding,
                       const TextArguments& headers, const TextArguments& pathParameters,
                       const TextArguments& query) {
    const std::size_t count = function.parameters.size();
    arguments.clear();
    arguments.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const BindingParameterDescriptor& parameter = function.parameters[i];
        if (parameter.type.kind == BindingTypeKind::Bool && !parameter.optional) {
            arguments[i].SetBool(false);
        }
    }
    if (headers.empty() && pathParameters.empty() && query.empty()) {
        return;
    }

    const ParameterIndex index = IndexParameters(function);
    DottedKeyBudget budget;
    const struct {
        const TextArguments* texts;
        ArgumentLocation source;
    } sources[] = {
        {&headers, ArgumentLocation::Header},
        {&pathParameters, ArgumentLocation::Path},
        {&query, ArgumentLocation::Query},
    };
    for (const auto& [texts, source] : sources) {
        for (const auto& [key, text] : *texts) {
            BindNamedText(result, arguments, index, function, binding, key, text, source, budget);
        }
    }
}

void BindNamedText(BindingResult& result, std::vector<BindingProperty>& arguments,
                   const ParameterIndex& index, const BindingFunctionDescriptor& function,
                   const FunctionBinding& binding, std::string_view key, std::string_view text,
                   ArgumentLocation source, DottedKeyBudget& budget) {
    result.IfSucceeded([&] {
        const std::size_t dot = key.find('.');
        const std::string_view name = key.substr(0, dot);
        const std::size_t position = index.Find(name);
        if (position == ParameterIndex::kNotFound || position >= arguments.size()) {
            result.SetError(Format(RemotingMessages::kUnknownArgument, name, function.name));
            return;
        }
        const ArgumentLocation location = position < binding.locations.size()
                                              ? binding.locations[position]
                                              : ArgumentLocation::Any;
        if (location != ArgumentLocation::Any && location != source) {
            result.SetError(Format(RemotingMessages::kInvalidLocation, name, function.name));
            return;
        }
        if (dot == std::string_view::npos) {
            BindText(result, arguments[position], function.parameters[position], function, text);
        } else {
            BindPath(result, arguments[position], function, key.substr(dot + 1), text, budget);
        }
    });
}

void BindText(BindingResult& result, BindingProperty& target,
              const BindingParameterDescriptor& parameter,
              const BindingFunctionDescriptor& function, std::string_view text) {
    result.IfSucceeded([&] {
        const BindingTypeKind kind = parameter.type.kind;
        if (!text.empty()) {
            const bool structured = kind == BindingTypeKind::Vector ||
                                    kind == BindingTypeKind::Struct ||
                                    kind == BindingTypeKind::Object;
            DecodeArgumentText(result, target, function, parameter.name, text, structured);
            return;
        }
        switch (kind) {
            case BindingTypeKind::Bool:
                target.SetBool(true);
                break;
            case BindingTypeKind::Object:
            case BindingTypeKind::Struct:
                target.Clear();
                target.MakeStructure();
                break;
            case BindingTypeKind::Vector:
                target.Clear();
                target.MakeCollection();
                break;
            default:
                result.SetError(Format(RemotingMessages::kExpectedValue, parameter.name));
                break;
        }
    });
}

void BindPath(BindingResult& result, BindingProperty& target,
              const BindingFunctionDescriptor& function, std::string_view rest,
              std::string_view text, DottedKeyBudget& budget) {
    result.IfSucceeded([&] {
        const std::string_view key = rest;
        BindingProperty* current = &target;
        for (std::size_t depth = 1;; ++depth) {
            if (depth > kMaxDottedKeyDepth) {
                result.SetError(Format(RemotingMessages::kKeyTooDeep, key));
                return;
            }
            const std::size_t dot = rest.find('.');
            const std::string_view segment = rest.substr(0, dot);
            if (!segment.empty() && IsDigit(segment[0])) {
                std::uint64_t index = 0;
                switch (ParseIndex(segment, index)) {
                    case IndexParse::IncorrectFormat:
                        result.SetError(Format(RemotingMessages::kIndexIncorrectFormat, segment));
                        return;
                    case IndexParse::OutOfRange:
                        result.SetError(Format(RemotingMessages::kIndexOutOfRange, segment));
                        return;
                    case IndexParse::Ok:
                        break;
                }
                const std::size_t size =
                    current->Kind() == BindingPropertyKind::Collection ? current->Size() : 0;
                const std::size_t added = index + 1 > size ? index + 1 - size : 0;
                if (added > kMaxDottedKeyElements - budget.elementsAdded) {
                    result.SetError(Format(RemotingMessages::kIndexOutOfRange, segment));
                    return;
                }
                budget.elementsAdded += added;
                current = &current->Element(static_cast<std::size_t>(index));
            } else {
                current = &current->Member(segment);
            }
            if (dot == std::string_view::npos) {
                DecodeArgumentText(result, *current, function, segment, text, false);
                return;
            }
            rest = rest.substr(dot + 1);
        }
    });
}

void DecodeArgumentText(BindingResult& result, BindingProperty& target,
                        const BindingFunctionDescriptor& function, std::string_view label,
                        std::string_view text, bool structured) {
    result.IfSucceeded([&] {
        if (structured && !text.empty()) {
            const char* failure = nullptr;
            BindingResult decoded;
            const std::size_t start = text.find_first_not_of(' ');
            const std::string_view trimmed =
                start == std::string_view::npos ? std::string_view() : text.substr(start);
            if (IsMessagePackContainer(static_cast<unsigned char>(text[0]))) {
                std::size_t consumed = 0;
                decoded = PropertyFromMessagePack(text.data(), text.size(), &consumed);
                failure = RemotingMessages::kMessagePackArgumentFailed;
            } else if (!trimmed.empty() && (trimmed[0] == '{' || trimmed[0] == '[')) {
                decoded = PropertyFromJson(text);
                failure = RemotingMessages::kJsonArgumentFailed;
            } else if (trimmed.substr(0, 3) == "---") {
                decoded = PropertyFromYaml(text);
                failure = RemotingMessages::kYamlArgumentFailed;
            }
            if (failure) {
                if (!decoded.Succeeded()) {
                    result.SetError(Format(failure, label, function.name, decoded.ErrorMessage()));
                } else {
                    target = std::move(decoded.Value());
                }
                return;
            }
        }
        target.SetString(text);
    });
}

BodyContentClass ClassifyBodyContentType(std::string_view contentType) noexcept {
    for (const BodyContentPrefix& entry : kBodyContentPrefixes) {
        if (StartsWithIgnoringCase(contentType, entry.prefix)) {
            return entry.bodyClass;
        }
    }
    return BodyContentClass::Unsupported;
}

void DecodeBody(BindingResult& result, BindingProperty& target, const char* contentType,
                const std::uint8_t* body, std::size_t length) {
    result.IfSucceeded([&] {
        BindingResult decoded;
        switch (ClassifyBodyContentType(contentType ? contentType : "")) {
            case BodyContentClass::Json:
                decoded = PropertyFromJson(TextUpToNul(body, length));
                break;
            case BodyContentClass::Yaml:
                decoded = PropertyFromYaml(TextUpToNul(body, length));
                break;
            case BodyContentClass::MessagePack: {
                std::size_t consumed = 0;
                decoded = PropertyFromMessagePack(body, length, &consumed);
                if (decoded.Succeeded() && consumed < length) {
                    result.SetError(RemotingMessages::kExtraMessagePackData);
                    return;
                }
                break;
            }
            case BodyContentClass::Unsupported:
                result.SetError(RemotingMessages::kUnsupportedBodyContentType);
                return;
        }
        result.Adopt(std::move(decoded), target);
    });
}

}  // namespace Brox
