#include "remoting/host_value_conversion.h"

#include <cstring>
#include <new>
#include <string>

#include "binding/binding_result.h"
#include "binding/type_registry.h"
#include "core/formatting/format.h"
#include "core/memory/counting_allocator.h"
#include "remoting/host_response.h"
#include "remoting/internal/walk_stack.h"
#include "remoting/remoting_messages.h"

namespace Brox {
namespace {

// Reports the first failure of a walk: into a result, or into a response record.
struct FailureSink {
    BindingResult* result = nullptr;
    HostResponse* response = nullptr;

    void Report(const std::string& message) const {
        if (result) {
            result->SetError(message);
        }
        if (response) {
            SetResponseError(response, message);
        }
    }
};

// Inline frames of the walks below: values nested deeper than this continue on the heap.
constexpr std::size_t kInlineWalkFrames = 16;

// One open container of the host value being read: its entries, the next one to convert, and
// the dynamic value they go into. `target` stays valid while the frame is on the stack: only
// the topmost container's children are added to, and a container is never the child of one
// above it on the stack.
struct FromFrame {
    const HostValue* items = nullptr;          // a collection's entries
    const HostValueMember* members = nullptr;  // a structure's members
    uint32_t count = 0;
    uint32_t next = 0;
    BindingProperty* target = nullptr;
};
using FromStack = internal::WalkStack<FromFrame, kInlineWalkFrames>;

// Converts one host value into `value`. A collection or structure with entries is made and
// pushed, its entries are converted by the walk. Reports and returns false on an unknown tag.
bool ConvertOne(const FailureSink& sink, BindingProperty& value, const HostValue& host,
                std::string_view path, FromStack& stack) {
    switch (host.tag) {
        case BROX_HOST_VALUE_EMPTY:
            value.Clear();
            return true;
        case BROX_HOST_VALUE_BOOL:
            value.SetBool(host.payload.boolean != 0);
            return true;
        case BROX_HOST_VALUE_SIGNED:
            value.SetSigned(host.payload.signedValue);
            return true;
        case BROX_HOST_VALUE_UNSIGNED:
            value.SetUnsigned(host.payload.unsignedValue);
            return true;
        case BROX_HOST_VALUE_DOUBLE:
            value.SetFloat(host.payload.doubleValue);
            return true;
        case BROX_HOST_VALUE_STRING:
        case BROX_HOST_VALUE_OWNED_STRING:
            value.SetString(host.payload.text.data);
            return true;
        case BROX_HOST_VALUE_BLOB:
        case BROX_HOST_VALUE_OWNED_BLOB: {
            const uint8_t* data = host.payload.blob.data;
            const uint32_t length = data ? host.payload.blob.length : 0;
            value.SetBlob(data, length);
            return true;
        }
        case BROX_HOST_VALUE_COLLECTION: {
            const HostValue* items = host.payload.collection.items;
            const uint32_t count = items ? host.payload.collection.count : 0;
            // Cleared first: a value filled before (a member name given twice) keeps nothing of
            // its earlier contents.
            value.Clear();
            value.MakeCollection();
            value.Reserve(count);
            if (count > 0) {
                FromFrame frame;
                frame.items = items;
                frame.count = count;
                frame.target = &value;
                stack.Push(frame);
            }
            return true;
        }
        case BROX_HOST_VALUE_STRUCTURE: {
            const HostValueMember* members = host.payload.structure.members;
            const uint32_t count = members ? host.payload.structure.count : 0;
            value.Clear();
            value.MakeStructure();
            if (count > 0) {
                FromFrame frame;
                frame.members = members;
                frame.count = count;
                frame.target = &value;
                stack.Push(frame);
            }
            return true;
        }
        default:
            sink.Report(
                Format(RemotingMessages::kIncompatibleHostValue, path, HostValueTagName(host.tag)));
            return false;
    }
}

// The walk of FromHostValue, iterative so that the nesting of the host value costs no thread
// stack. Entries are converted depth first in order; the first failure stops the walk.
bool Convert(const FailureSink& sink, BindingProperty& value, const HostValue& host,
             std::string_view path) {
    FromStack stack;
    if (!ConvertOne(sink, value, host, path, stack)) {
        return false;
    }
    while (!stack.Empty()) {
        FromFrame& top = stack.Top();
        if (top.next == top.count) {
            stack.Pop();
            continue;
        }
        const uint32_t index = top.next++;
        // `top` goes stale once ConvertOne pushes: everything needed is read first.
        BindingProperty& target =
            top.items ? top.target->Element(index) : top.target->Member(top.members[index].name);
        const HostValue& entry = top.items ? top.items[index] : top.members[index].value;
        if (!ConvertOne(sink, target, entry, path, stack)) {
            return false;
        }
    }
    return true;
}

// A block from the counting allocator, or std::bad_alloc.
void* AllocateOrThrow(std::size_t size) {
    void* block = Memory::Allocate(size == 0 ? 1 : size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

char* CopyText(std::string_view text) {
    char* copy = static_cast<char*>(AllocateOrThrow(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void SetOwnedText(HostValue* host, std::string_view text) {
    char* copy = CopyText(text);
    host->payload.text.data = copy;
    host->payload.text.length = static_cast<uint32_t>(text.size());
    host->tag = BROX_HOST_VALUE_OWNED_STRING;
}

}  // namespace

const char* HostValueTagName(uint32_t tag) noexcept {
    switch (tag) {
        case BROX_HOST_VALUE_BOOL:
            return "bool";
        case BROX_HOST_VALUE_SIGNED:
            return "signed";
        case BROX_HOST_VALUE_UNSIGNED:
            return "unsigned";
        case BROX_HOST_VALUE_DOUBLE:
            return "float";
        case BROX_HOST_VALUE_STRING:
        case BROX_HOST_VALUE_OWNED_STRING:
            return "string";
        case BROX_HOST_VALUE_BLOB:
        case BROX_HOST_VALUE_OWNED_BLOB:
            return "blob";
        case BROX_HOST_VALUE_COLLECTION:
            return "collection";
        case BROX_HOST_VALUE_STRUCTURE:
            return "structure";
        default:
            return "";
    }
}

bool FromHostValue(HostResponse* response, BindingProperty& value, const HostValue& host,
                   std::string_view path) {
    FailureSink sink;
    sink.response = response;
    return Convert(sink, value, host, path);
}

bool FromHostValue(BindingResult& result, BindingProperty& value, const HostValue& host,
                   std::string_view path) {
    FailureSink sink;
    sink.result = &result;
    return Convert(sink, value, host, path);
}

namespace {

// One open container of the dynamic value being written: its elements or members, the next one
// to convert, and the zeroed host array they go into (already in place in the host value, so
// that a failure part way leaves a value ReleaseHostValue frees completely).
struct ToFrame {
    const BindingProperty* elements = nullptr;  // a collection's elements
    HostValue* items = nullptr;
    BindingConstMemberRange::iterator member{};  // a structure's next member
    HostValueMember* members = nullptr;
    std::size_t count = 0;
    std::size_t next = 0;
};
using ToStack = internal::WalkStack<ToFrame, kInlineWalkFrames>;

// Fills the empty `host` from `value`. A collection or structure gets its zeroed array and, when
// it has entries, is pushed; the walk converts them.
void WriteOne(HostValue* host, const BindingProperty& value, const BindingTypeRegistry* registry,
              ToStack& stack) {
    switch (value.Kind()) {
        case BindingPropertyKind::Empty:
            host->tag = BROX_HOST_VALUE_EMPTY;
            break;
        case BindingPropertyKind::Bool:
            host->payload.boolean = value.GetBool() ? 1 : 0;
            host->tag = BROX_HOST_VALUE_BOOL;
            break;
        case BindingPropertyKind::Signed:
            host->payload.signedValue = value.GetSigned();
            host->tag = BROX_HOST_VALUE_SIGNED;
            break;
        case BindingPropertyKind::Unsigned:
            host->payload.unsignedValue = value.GetUnsigned();
            host->tag = BROX_HOST_VALUE_UNSIGNED;
            break;
        case BindingPropertyKind::Float:
            host->payload.doubleValue = value.GetFloat();
            host->tag = BROX_HOST_VALUE_DOUBLE;
            break;
        case BindingPropertyKind::String:
            SetOwnedText(host, value.GetStringView());
            break;
        case BindingPropertyKind::Blob: {
            const BindingBlob& bytes = value.GetBlob();
            uint8_t* copy = static_cast<uint8_t*>(AllocateOrThrow(bytes.size()));
            if (!bytes.empty()) {
                std::memcpy(copy, bytes.data(), bytes.size());
            }
            host->payload.blob.data = copy;
            host->payload.blob.length = static_cast<uint32_t>(bytes.size());
            host->tag = BROX_HOST_VALUE_OWNED_BLOB;
            break;
        }
        case BindingPropertyKind::Enum: {
            const BindingEnumRecord record = value.GetEnum();
            const char* name =
                registry ? registry->EnumValueName(record.type, record.number) : nullptr;
            if (name) {
                SetOwnedText(host, name);
            } else {
                host->payload.signedValue = static_cast<int64_t>(record.number);
                host->tag = BROX_HOST_VALUE_SIGNED;
            }
            break;
        }
        case BindingPropertyKind::Collection: {
            const auto elements = value.Elements();
            const std::size_t count = elements.size();
            auto* items = static_cast<HostValue*>(AllocateOrThrow(count * sizeof(HostValue)));
            std::memset(static_cast<void*>(items), 0, count * sizeof(HostValue));
            host->payload.collection.items = items;
            host->payload.collection.count = static_cast<uint32_t>(count);
            host->tag = BROX_HOST_VALUE_COLLECTION;
            if (count > 0) {
                ToFrame frame;
                frame.elements = elements.data();
                frame.items = items;
                frame.count = count;
                stack.Push(frame);
            }
            break;
        }
        case BindingPropertyKind::Structure: {
            const auto members = value.Members();
            const std::size_t count = members.size();
            auto* array =
                static_cast<HostValueMember*>(AllocateOrThrow(count * sizeof(HostValueMember)));
            std::memset(static_cast<void*>(array), 0, count * sizeof(HostValueMember));
            host->payload.structure.members = array;
            host->payload.structure.count = static_cast<uint32_t>(count);
            host->tag = BROX_HOST_VALUE_STRUCTURE;
            if (count > 0) {
                ToFrame frame;
                frame.member = members.begin();
                frame.members = array;
                frame.count = count;
                stack.Push(frame);
            }
            break;
        }
        default:
            break;  // an unknown kind leaves the host value unchanged
    }
}

}  // namespace

void ToHostValue(HostValue* host, const BindingProperty& value,
                 const BindingTypeRegistry* registry) {
    // Iterative, depth first in order: the nesting of the value costs no thread stack.
    ToStack stack;
    WriteOne(host, value, registry, stack);
    while (!stack.Empty()) {
        ToFrame& top = stack.Top();
        if (top.next == top.count) {
            stack.Pop();
            continue;
        }
        const std::size_t index = top.next++;
        // `top` goes stale once WriteOne pushes: everything needed is read first.
        if (top.elements) {
            HostValue* slot = &top.items[index];
            const BindingProperty& element = top.elements[index];
            WriteOne(slot, element, registry, stack);
        } else {
            HostValueMember& slot = top.members[index];
            const auto& [name, member] = *top.member;
            ++top.member;
            slot.name = CopyText(name.View());
            slot.nameOwned = 1;
            WriteOne(&slot.value, member, registry, stack);
        }
    }
}

}  // namespace Brox
