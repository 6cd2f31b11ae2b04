// Support for the fuzz targets of whole endpoint calls: the request a host fills, built from
// fuzz bytes (method, path from a table of beginnings, query, headers, an argument array of host
// values of every tag and unknown ones, a content type and a body), and the checks every
// response must pass (filled, released by its own function, an error text or a well-formed value
// of the owned forms that reads back, a stream that reads to its announced length).
//
// Header-only; for the fuzz targets only. No shared state.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "binding/property.h"
#include "core/abi/host_records.h"
#include "fuzz/internal/fuzz_support.h"
#include "remoting/host_value_conversion.h"
#include "testing/same_value.h"

namespace Brox::FuzzSupport {

// The fuzz bytes, read front to back; past the end every read gives zeros.
class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return position_ >= size_; }
    uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
    uint32_t Word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | Byte();
        }
        return value;
    }
    uint64_t Long() { return static_cast<uint64_t>(Word()) << 32 | Word(); }
    // A run of bytes: a length byte (0xFF: the rest of the input), then the bytes.
    std::string Text() {
        const std::size_t wanted = Byte();
        const std::size_t left = size_ - position_;
        const std::size_t length = wanted == 0xFF ? left : std::min<std::size_t>(wanted, left);
        std::string text(reinterpret_cast<const char*>(data_ + position_), length);
        position_ += length;
        return text;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// The texts a target offers the fuzzer: beginnings of paths and names of parameters and members.
struct RequestTables {
    std::span<const char* const> pathStarts;
    std::span<const char* const> names;
};

inline const char* const kContentTypes[] = {
    "application/json",
    "application/vnd.api+json",
    "application/x-yaml",
    "application/x-msgpack",
    "APPLICATION/JSON; charset=utf-8",
    "application/x-yaml; x=1",
    "text/plain",
    "",
};

// The request under construction and every block its records point into. Texts are
// NUL-terminated; a string value's length field is fuzzed apart from its text, within a block
// that holds both, since the reader of a string stops at its first NUL.
struct Request {
    RequestTables tables;
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<std::unique_ptr<HostValue[]>> valueArrays;
    std::vector<std::unique_ptr<HostValueMember[]>> memberArrays;
    std::vector<HostArgument> arguments;
    std::vector<HostHeader> headers;
    std::string body;
    HostRequest record{};

    const char* Keep(const std::string& text, std::size_t atLeast = 0) {
        const std::size_t size = std::max(text.size(), atLeast) + 1;
        texts.emplace_back(new char[size]());
        std::memcpy(texts.back().get(), text.data(), text.size());
        return texts.back().get();
    }
    const char* Name(Input& in) {
        const uint8_t choice = in.Byte();
        if (choice < 0xC0) {
            return tables.names[choice % tables.names.size()];
        }
        if (choice < 0xF0) {
            return Keep(in.Text());
        }
        return nullptr;
    }
};

inline void FillValue(Input& in, Request& request, HostValue& value, int depth, int& budget) {
    value = HostValue{};
    const uint8_t tag = in.Byte();
    // Mostly the eleven tags; now and then one outside them.
    value.tag = tag < 0xF0 ? tag % 11u : tag;
    switch (value.tag) {
        case BROX_HOST_VALUE_BOOL:
            value.payload.boolean = in.Byte();
            break;
        case BROX_HOST_VALUE_SIGNED:
        case BROX_HOST_VALUE_UNSIGNED:
        case BROX_HOST_VALUE_DOUBLE:
            value.payload.unsignedValue = in.Long();
            break;
        case BROX_HOST_VALUE_STRING:
        case BROX_HOST_VALUE_OWNED_STRING: {
            const std::string text = in.Text();
            const uint8_t claimed = in.Byte();
            value.payload.text.data = request.Keep(text, claimed);
            value.payload.text.length =
                claimed == 0xFF ? static_cast<uint32_t>(text.size()) : claimed;
            break;
        }
        case BROX_HOST_VALUE_BLOB:
        case BROX_HOST_VALUE_OWNED_BLOB: {
            const std::string bytes = in.Text();
            value.payload.blob.data = bytes.empty() && in.Byte() < 0x80
                                          ? nullptr
                                          : reinterpret_cast<const uint8_t*>(request.Keep(bytes));
            value.payload.blob.length = static_cast<uint32_t>(bytes.size());
            break;
        }
        case BROX_HOST_VALUE_COLLECTION:
        case BROX_HOST_VALUE_STRUCTURE: {
            const uint32_t count = depth > 6 || budget <= 0 ? 0 : in.Byte() % 5u;
            budget -= static_cast<int>(count);
            if (value.tag == BROX_HOST_VALUE_COLLECTION) {
                request.valueArrays.emplace_back(new HostValue[count + 1]());
                HostValue* items = request.valueArrays.back().get();
                for (uint32_t i = 0; i < count; ++i) {
                    FillValue(in, request, items[i], depth + 1, budget);
                }
                value.payload.collection.items = count == 0 && in.Byte() < 0x80 ? nullptr : items;
                value.payload.collection.count = count;
            } else {
                request.memberArrays.emplace_back(new HostValueMember[count + 1]());
                HostValueMember* members = request.memberArrays.back().get();
                for (uint32_t i = 0; i < count; ++i) {
                    const char* name = request.Name(in);
                    members[i].name = name != nullptr ? name : "";
                    members[i].nameOwned = in.Byte() & 1;
                    FillValue(in, request, members[i].value, depth + 1, budget);
                }
                value.payload.structure.members =
                    count == 0 && in.Byte() < 0x80 ? nullptr : members;
                value.payload.structure.count = count;
            }
            break;
        }
        default:
            // Empty and unknown tags: a payload of whatever the input says.
            value.payload.unsignedValue = in.Long();
            break;
    }
}

inline void BuildRequest(Input& in, Request& request) {
    HostRequest& record = request.record;
    const uint8_t method = in.Byte();
    record.method = method < 0xF0 ? method % 9u : in.Word();
    if (record.method == 8) {
        record.methodName = request.Keep(in.Text());
    }

    const uint8_t pathChoice = in.Byte();
    std::string path;
    if (pathChoice < 0xE0) {
        path = request.tables.pathStarts[pathChoice % request.tables.pathStarts.size()];
    }
    path += in.Text();
    if (in.Byte() & 1) {
        path += "?" + in.Text();
    }
    record.path = in.Byte() == 0xFF ? nullptr : request.Keep(path);

    const uint32_t headerCount = in.Byte() % 5u;
    for (uint32_t i = 0; i < headerCount; ++i) {
        const char* name = request.Name(in);
        const std::string value = in.Text();
        request.headers.push_back({name, (in.Byte() == 0xFF) ? nullptr : request.Keep(value)});
    }
    record.headers = request.headers.empty() ? nullptr : request.headers.data();
    record.headerCount = static_cast<uint32_t>(request.headers.size());

    const uint32_t argumentCount = in.Byte() % 5u;
    int budget = 64;
    request.arguments.resize(argumentCount);
    for (uint32_t i = 0; i < argumentCount; ++i) {
        request.arguments[i].name = request.Name(in);
        FillValue(in, request, request.arguments[i].value, 0, budget);
    }
    record.arguments = request.arguments.empty() ? nullptr : request.arguments.data();
    record.argumentCount = static_cast<uint32_t>(request.arguments.size());

    const uint8_t typeChoice = in.Byte();
    if (typeChoice < 0xE0) {
        record.contentType = kContentTypes[typeChoice % std::size(kContentTypes)];
    } else if (typeChoice < 0xF0) {
        record.contentType = request.Keep(in.Text());
    }
    record.callerContext = in.Byte();
    // The body: the rest of the input, in a block of exactly its size.
    const bool hasBody = in.Byte() < 0xC0;
    while (!in.Empty()) {
        request.body.push_back(static_cast<char>(in.Byte()));
    }
    if (hasBody) {
        record.body = reinterpret_cast<const uint8_t*>(request.body.data());
        record.bodyLength = static_cast<uint32_t>(request.body.size());
    }
}

inline bool IsOwnedForm(uint32_t tag) {
    return tag <= BROX_HOST_VALUE_DOUBLE || tag == BROX_HOST_VALUE_OWNED_STRING ||
           tag == BROX_HOST_VALUE_OWNED_BLOB || tag == BROX_HOST_VALUE_COLLECTION ||
           tag == BROX_HOST_VALUE_STRUCTURE;
}

// The first fault of a value the plugin wrote; empty when it is well formed.
inline std::string CheckValue(const HostValue& value, const std::string& path) {
    const uint32_t tag = value.tag;
    if (!IsOwnedForm(tag)) {
        return path + ": tag " + std::to_string(tag);
    }
    switch (tag) {
        case BROX_HOST_VALUE_OWNED_STRING: {
            const char* data = value.payload.text.data;
            const uint32_t length = value.payload.text.length;
            if (data == nullptr) {
                return path + ": a string without text";
            }
            if (data[length] != '\0' || std::strlen(data) != length) {
                return path + ": a string whose length is not its text's";
            }
            return {};
        }
        case BROX_HOST_VALUE_OWNED_BLOB:
            if (value.payload.blob.length != 0 && value.payload.blob.data == nullptr) {
                return path + ": a blob without bytes";
            }
            return {};
        case BROX_HOST_VALUE_COLLECTION: {
            const auto& collection = value.payload.collection;
            if (collection.count != 0 && collection.items == nullptr) {
                return path + ": a collection without items";
            }
            for (uint32_t i = 0; i < collection.count; ++i) {
                std::string fault =
                    CheckValue(collection.items[i], path + "[" + std::to_string(i) + "]");
                if (!fault.empty()) {
                    return fault;
                }
            }
            return {};
        }
        case BROX_HOST_VALUE_STRUCTURE: {
            const auto& structure = value.payload.structure;
            if (structure.count != 0 && structure.members == nullptr) {
                return path + ": a structure without members";
            }
            for (uint32_t i = 0; i < structure.count; ++i) {
                const HostValueMember& member = structure.members[i];
                if (member.name == nullptr) {
                    return path + ": a member without a name";
                }
                if (member.nameOwned > 1) {
                    return path + ": nameOwned " + std::to_string(member.nameOwned);
                }
                std::string fault = CheckValue(member.value, path + "." + member.name);
                if (!fault.empty()) {
                    return fault;
                }
            }
            return {};
        }
        default:
            return {};
    }
}

// Whether two dynamic values hold the same (testing/same_value.h).
using Brox::TestSupport::Same;

// Checks what every response must hold and reads its value into `answer`; a streamed body is
// read to its end and released. Returns false for an error response.
inline bool CheckWellFormed(HostResponse& response, BindingProperty& answer,
                            const std::string& where) {
    BROX_FUZZ_CHECK(response.release != nullptr, where + "no release function");
    BROX_FUZZ_CHECK(response.errorOwned <= 1,
                    where + "errorOwned " + std::to_string(response.errorOwned));
    if (response.headerCount != 0) {
        BROX_FUZZ_CHECK(response.headers != nullptr, where + "headers counted but absent");
        for (uint32_t i = 0; i < response.headerCount; ++i) {
            BROX_FUZZ_CHECK(
                response.headers[i].name != nullptr && response.headers[i].value != nullptr,
                where + "a header without a text");
        }
    }
    if (response.error != nullptr) {
        const std::string error = response.error;
        BROX_FUZZ_CHECK(!error.empty(), where + "an empty error text");
        BROX_FUZZ_CHECK(response.value.tag == BROX_HOST_VALUE_EMPTY,
                        where + "an error \"" + Printable(error) + "\" with a value of tag " +
                            std::to_string(response.value.tag));
        BROX_FUZZ_CHECK(response.stream == nullptr, where + "an error with a streamed body");
        return false;
    }
    BROX_FUZZ_CHECK(response.contentType != nullptr, where + "no content type");
    const std::string fault = CheckValue(response.value, "$");
    BROX_FUZZ_CHECK(fault.empty(), where + "the response value: " + fault);
    HostResponse scratch{};
    BROX_FUZZ_CHECK(FromHostValue(&scratch, answer, response.value, "$"),
                    where + "the response value does not read back");

    if (response.stream != nullptr) {
        BROX_FUZZ_CHECK(response.streamRead != nullptr && response.streamRelease != nullptr,
                        where + "a stream without its functions");
        uint64_t total = 0;
        bool more = true;
        for (int reads = 0; more; ++reads) {
            BROX_FUZZ_CHECK(reads < 100000, where + "a stream that does not end");
            char buffer[4096];
            uint32_t length = sizeof buffer;
            BROX_FUZZ_CHECK(response.streamRead(response.stream, buffer, &length, &more),
                            where + "a stream read failed");
            BROX_FUZZ_CHECK(length <= sizeof buffer, where + "a stream read past its buffer");
            total += length;
        }
        BROX_FUZZ_CHECK(total == response.streamLength,
                        where + "a stream of " + std::to_string(total) + " bytes, announced " +
                            std::to_string(response.streamLength));
        response.streamRelease(response.stream);
        response.stream = nullptr;
    }

    return true;
}

}  // namespace Brox::FuzzSupport
