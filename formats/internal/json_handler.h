// The JSON reader's inside (formats/json_reader.h): the RapidJSON parse-event handler that
// builds a dynamic value in place, and the English text of RapidJSON's parse errors as the
// reader reports them. Only the reader itself and the programs that measure or check it
// against RapidJSON (bench/, fuzz/) include this header; everyone else reads JSON through
// PropertyFromJson and never sees RapidJSON.
//
// Ownership: the handler fills a value it does not own. Threading: a handler serves one parse
// on one thread; JsonParseErrorText is reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include <rapidjson/error/error.h>

#include "binding/property.h"
#include "formats/json_reader.h"

namespace Brox {

// The English text of a RapidJSON parse error as the reader reports it (the %1 of
// "Error: %1 at offset %2.", formats/json_messages.h).
[[nodiscard]] const char* JsonParseErrorText(rapidjson::ParseErrorCode code) noexcept;

// The parse-event handler that builds the value in place (RapidJSON's handler contract: each
// event returns false to stop the parse). It fills `root`, which it does not own; after a
// stop, TooDeep() tells whether the depth limit caused it.
class BindingJsonReader {
public:
    explicit BindingJsonReader(BindingProperty& root) noexcept : current_(&root) {}
    BindingJsonReader(const BindingJsonReader&) = delete;
    BindingJsonReader& operator=(const BindingJsonReader&) = delete;

    bool Null();
    bool Bool(bool value);
    bool Int(int value);
    bool Uint(unsigned value);
    bool Int64(std::int64_t value);
    bool Uint64(std::uint64_t value);
    bool Double(double value);
    // Only reported with the numbers-as-strings flag, which this reader does not use.
    bool RawNumber(const char* text, unsigned length, bool copy);
    bool String(const char* text, unsigned length, bool copy);
    bool StartObject();
    bool Key(const char* text, unsigned length, bool copy);
    bool EndObject(unsigned memberCount);
    bool StartArray();
    bool EndArray(unsigned elementCount);

    bool TooDeep() const noexcept { return tooDeep_; }

private:
    // The value the next event fills: a new element when an array is open, else the member
    // the last key selected (or the root).
    BindingProperty& Slot();
    bool Open(bool collection);

    BindingProperty* current_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
    // The open containers, innermost last. Collections are marked in `isCollection_`.
    BindingProperty* open_[kJsonMaxDepth] = {};
    bool isCollection_[kJsonMaxDepth] = {};
};

}  // namespace Brox
