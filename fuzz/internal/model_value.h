// A plain model of a dynamic value for the readers' fuzz targets: standard containers, built
// by a target's own decoding of the input, with the rules a reader documents for writing into
// a value (a scalar replaces, a container of the same kind is kept and extended, another kind
// is replaced, null leaves a value as it is, names and texts end at their first NUL). Compare()
// walks a model and a BindingProperty side by side and describes the first difference.
//
// Recursive in the depth of the tree: targets build models only for trees of bounded depth.
// Header-only; no shared state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "binding/binding_result.h"
#include "binding/property.h"
#include "fuzz/internal/fuzz_support.h"

namespace Brox::FuzzSupport {

struct ModelValue {
    BindingPropertyKind kind = BindingPropertyKind::Empty;
    // An unsigned 0 that the reader may also report as a signed 0 (JSON "-0": a document tree
    // does not record the sign of an integer zero).
    bool zeroOfEitherSign = false;
    bool boolean = false;
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    double floatValue = 0.0;
    std::string text;
    std::vector<std::uint8_t> blob;
    std::vector<ModelValue> elements;
    std::map<std::string, ModelValue> members;

    void Reset() { *this = ModelValue{}; }
    void SetBool(bool value) {
        Reset();
        kind = BindingPropertyKind::Bool;
        boolean = value;
    }
    void SetSigned(std::int64_t value) {
        Reset();
        kind = BindingPropertyKind::Signed;
        signedValue = value;
    }
    void SetUnsigned(std::uint64_t value) {
        Reset();
        kind = BindingPropertyKind::Unsigned;
        unsignedValue = value;
    }
    void SetFloat(double value) {
        Reset();
        kind = BindingPropertyKind::Float;
        floatValue = value;
    }
    void SetString(std::string_view value) {
        Reset();
        kind = BindingPropertyKind::String;
        text = std::string(UpToNul(value));
    }
    void SetBlob(const std::uint8_t* data, std::size_t size) {
        Reset();
        kind = BindingPropertyKind::Blob;
        blob.assign(data, data + size);
    }
    ModelValue& MakeCollection() {
        if (kind != BindingPropertyKind::Collection) {
            Reset();
            kind = BindingPropertyKind::Collection;
        }
        return *this;
    }
    ModelValue& MakeStructure() {
        if (kind != BindingPropertyKind::Structure) {
            Reset();
            kind = BindingPropertyKind::Structure;
        }
        return *this;
    }
    // References go stale when the collection grows, as with dynamic values.
    ModelValue& AppendElement() {
        MakeCollection();
        elements.emplace_back();
        return elements.back();
    }
    ModelValue& Member(std::string_view name) {
        MakeStructure();
        return members[std::string(UpToNul(name))];
    }
};

// The first difference between `actual` and `expected`, described with its path; empty when
// they agree. Floats compare by their bits (a NaN also in its quieted form).
inline std::string Compare(const BindingProperty& actual, const ModelValue& expected,
                           const std::string& path = "$") {
    const bool eitherZero = expected.zeroOfEitherSign &&
                            actual.Kind() == BindingPropertyKind::Signed && actual.GetSigned() == 0;
    if (actual.Kind() != expected.kind && !eitherZero) {
        return path + ": kind " + actual.KindName() + ", expected " +
               BindingPropertyKindName(expected.kind);
    }
    switch (expected.kind) {
        case BindingPropertyKind::Empty:
            return {};
        case BindingPropertyKind::Bool:
            return actual.GetBool() == expected.boolean ? std::string() : path + ": bool differs";
        case BindingPropertyKind::Signed:
            return actual.GetSigned() == expected.signedValue
                       ? std::string()
                       : path + ": signed " + std::to_string(actual.GetSigned()) + ", expected " +
                             std::to_string(expected.signedValue);
        case BindingPropertyKind::Unsigned:
            if (eitherZero) {
                return {};
            }
            return actual.GetUnsigned() == expected.unsignedValue
                       ? std::string()
                       : path + ": unsigned " + std::to_string(actual.GetUnsigned()) +
                             ", expected " + std::to_string(expected.unsignedValue);
        case BindingPropertyKind::Float: {
            const double value = actual.GetFloat();
            if (std::memcmp(&value, &expected.floatValue, sizeof value) == 0) {
                return {};
            }
            std::uint64_t got = 0;
            std::uint64_t wanted = 0;
            std::memcpy(&got, &value, sizeof got);
            std::memcpy(&wanted, &expected.floatValue, sizeof wanted);
            // A signaling NaN may arrive quieted: converting a float to a double quiets it,
            // and on the 32-bit target the x87 unit does so wherever it loads one, so two
            // conversions of the same float need not agree on that one bit.
            constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 51;
            if (value != value && expected.floatValue != expected.floatValue &&
                (got | kQuietBit) == (wanted | kQuietBit)) {
                return {};
            }
            char bits[64];
            std::snprintf(bits, sizeof bits, " (bits %016llx, expected %016llx)",
                          static_cast<unsigned long long>(got),
                          static_cast<unsigned long long>(wanted));
            return path + ": float " + std::to_string(value) + ", expected " +
                   std::to_string(expected.floatValue) + bits;
        }
        case BindingPropertyKind::String:
            return actual.GetStringView() == expected.text
                       ? std::string()
                       : path + ": string \"" + Printable(actual.GetStringView()) +
                             "\", expected \"" + Printable(expected.text) + "\"";
        case BindingPropertyKind::Blob:
            return actual.GetBlob() == expected.blob ? std::string() : path + ": blob differs";
        case BindingPropertyKind::Collection: {
            if (actual.Size() != expected.elements.size()) {
                return path + ": " + std::to_string(actual.Size()) + " elements, expected " +
                       std::to_string(expected.elements.size());
            }
            for (std::size_t i = 0; i < expected.elements.size(); ++i) {
                std::string difference = Compare(actual.ElementAt(i), expected.elements[i],
                                                 path + "[" + std::to_string(i) + "]");
                if (!difference.empty()) {
                    return difference;
                }
            }
            return {};
        }
        case BindingPropertyKind::Structure: {
            if (actual.Size() != expected.members.size()) {
                return path + ": " + std::to_string(actual.Size()) + " members, expected " +
                       std::to_string(expected.members.size());
            }
            for (const auto& [name, value] : expected.members) {
                const std::string memberPath = path + ".\"" + Printable(name) + "\"";
                if (!actual.HasMember(name)) {
                    return memberPath + ": missing";
                }
                std::string difference = Compare(actual.FindMember(name), value, memberPath);
                if (!difference.empty()) {
                    return difference;
                }
            }
            return {};
        }
        case BindingPropertyKind::Enum:
            break;
    }
    return path + ": unexpected kind in the model";
}

// A failed result holds a structure whose only member "error" is the message.
inline std::string CheckFailedShape(const BindingResult& result) {
    if (result.Succeeded()) {
        return "the result succeeded";
    }
    if (result.Kind() != BindingPropertyKind::Structure || result.Size() != 1 ||
        result.FindMember(BindingResult::kErrorMember).Kind() != BindingPropertyKind::String) {
        return "a failed result must hold only the string member \"error\"";
    }
    return {};
}

}  // namespace Brox::FuzzSupport
