/*
 * Builds a tree of dynamic values directly from RapidJSON's parse events. The entry points differ
 * in the stream they wrap around the text and then share Parse, which gives the handler a result
 * to write into and turns the outcome into a value, an empty success or an error text. The handler
 * tracks the chain of open containers in open_, isCollection_ and depth_: opening pushes, closing
 * pops, and a key aims current_ at the member that the next value fills.
 */
#include "formats/json_reader.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <new>

#include "binding/binding_result.h"
#include "core/formatting/format.h"
#include "core/memory/counting_allocator.h"
#include "formats/internal/json_handler.h"
#include "formats/json_messages.h"

namespace Brox {

namespace {

// The reader's scratch stack (string unescaping, number text) through the counting allocator.
// RapidJSON does not check for null, so a refused block becomes std::bad_alloc here.
class CountingStackAllocator {
public:
    [[maybe_unused]] static const bool kNeedFree = true;
    void* Malloc(std::size_t size) {
        if (size == 0) {
            return nullptr;
        }
        void* block = Memory::Allocate(size);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return block;
    }
    void* Realloc(void* block, std::size_t, std::size_t size) {
        if (size == 0) {
            Memory::Free(block);
            return nullptr;
        }
        // The first block is a plain allocation.
        if (block == nullptr) {
            return Malloc(size);
        }
        void* grown = Memory::Reallocate(block, size);
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        return grown;
    }
    static void Free(void* block) { Memory::Free(block); }
};

using Reader =
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, CountingStackAllocator>;

// RapidJSON's initial scratch capacity; it grows as strings need.
constexpr std::size_t kScratchCapacity = 256;

template <typename Stream>
BindingResult Parse(Stream& stream) {
    BindingResult result;
    CountingStackAllocator allocator;
    Reader reader(&allocator, kScratchCapacity);
    BindingJsonReader handler(result);
    rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseDefaultFlags>(stream, handler);
    if (parsed) {
        return result;
    }
    // RapidJSON counts a text without a value as an error; here it is a success, so the result
    // goes back to empty first.
    if (parsed.Code() == rapidjson::kParseErrorDocumentEmpty) {
        result.Reset();
        return result;
    }
    // A handler that returns false makes RapidJSON stop with its general termination code, so
    // TooDeep has to be asked before the code is turned into text.
    const char* text =
        handler.TooDeep() ? JsonMessages::kNestingTooDeep : JsonParseErrorText(parsed.Code());
    result.SetError(
        Format(JsonMessages::kParseError, text, static_cast<unsigned>(parsed.Offset())));
    return result;
}

}  // namespace

const char* JsonParseErrorText(rapidjson::ParseErrorCode code) noexcept {
    if (code == rapidjson::kParseErrorDocumentRootNotSingular) {
        return JsonMessages::kRootNotSingular;
    }
    return rapidjson::GetParseError_En(code);
}

BindingResult PropertyFromJson(const std::string& text) {
    rapidjson::StringStream stream(text.c_str());
    return Parse(stream);
}

BindingResult PropertyFromJson(const char* text) {
    rapidjson::StringStream stream(text != nullptr ? text : "");
    return Parse(stream);
}

BindingResult PropertyFromJson(const char* text, std::size_t length) {
    // MemoryStream reads NUL at its end, which RapidJSON takes as the end of the text.
    rapidjson::MemoryStream stream(text != nullptr ? text : "", text != nullptr ? length : 0);
    return Parse(stream);
}

// ---- the handler -------------------------------------------------------------------------------

inline BindingProperty& BindingJsonReader::Slot() {
    // Each call inside an array appends an element, so a handler method must call this once per
    // value: a second call for the 1 in [1] would leave two elements.
    if (depth_ != 0 && isCollection_[depth_ - 1]) {
        return open_[depth_ - 1]->AppendElement();
    }
    return *current_;
}

bool BindingJsonReader::Null() {
    Slot();  // an element is appended empty; a member or the root keeps what it holds
    return true;
}

bool BindingJsonReader::Bool(bool value) {
    Slot().SetBool(value);
    return true;
}

bool BindingJsonReader::Int(int value) {
    Slot().SetSigned(value);
    return true;
}

bool BindingJsonReader::Uint(unsigned value) {
    Slot().SetUnsigned(value);
    return true;
}

bool BindingJsonReader::Int64(std::int64_t value) {
    Slot().SetSigned(value);
    return true;
}

bool BindingJsonReader::Uint64(std::uint64_t value) {
    Slot().SetUnsigned(value);
    return true;
}

bool BindingJsonReader::Double(double value) {
    Slot().SetFloat(value);
    return true;
}

bool BindingJsonReader::RawNumber(const char* text, unsigned length, bool) {
    Slot().SetString(std::string_view(text, length));
    return true;
}

bool BindingJsonReader::String(const char* text, unsigned length, bool) {
    Slot().SetString(std::string_view(text, length));
    return true;
}

inline bool BindingJsonReader::Open(bool collection) {
    // Tested before Slot, so a refused bracket appends nothing. With 512 containers open the
    // highest index in use is 511, and one more bracket stops the parse.
    if (depth_ == kJsonMaxDepth) {
        tooDeep_ = true;
        return false;
    }
    // Taken while depth_ still counts the parent, because the new container is itself a value of
    // that parent.
    BindingProperty& value = Slot();
    if (collection) {
        value.MakeCollection();
    } else {
        value.MakeStructure();
    }
    // The address holds for as long as it is needed: values go to the innermost open container, so
    // the parent gains no sibling until this one closes.
    open_[depth_] = &value;
    isCollection_[depth_] = collection;
    ++depth_;
    return true;
}

bool BindingJsonReader::StartObject() {
    return Open(false);
}

bool BindingJsonReader::Key(const char* text, unsigned length, bool) {
    current_ = &open_[depth_ - 1]->Member(std::string_view(text, length));
    return true;
}

bool BindingJsonReader::EndObject(unsigned) {
    // current_ needs no restoring: what follows is another key, an array element, which ignores
    // current_, or the end of an enclosing container or of the text.
    --depth_;
    return true;
}

bool BindingJsonReader::StartArray() {
    return Open(true);
}

bool BindingJsonReader::EndArray(unsigned) {
    --depth_;
    return true;
}

}  // namespace Brox
