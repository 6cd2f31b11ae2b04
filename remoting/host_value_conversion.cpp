#include "remoting/host_value_conversion.h"

#include <cstring>
#include <new>
#include <string>

#include "binding/type_registry.h"
#include "core/formatting/format.h"
#include "core/memory/counting_allocator.h"
#include "remoting/host_response.h"
#include "remoting/remoting_messages.h"

namespace Brox {
namespace {

// Reports the first failure of a walk: into a result, or into a response record.
struct FailureSink {
    BindingResult* result = nullptr;
    HostResponse* response = nullptr;

    void Report(const std::string& message) const {
        if (result)
            result->SetError(message);
        if (response)
            SetResponseError(response, message);
    }
};

bool Convert(const FailureSink& sink, BindingProperty& value, const HostValue& host,
             std::string_view path) {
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
            value.MakeCollection();
            value.Reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                if (!Convert(sink, value.Element(i), items[i], path))
                    return false;
            }
            return true;
        }
        case BROX_HOST_VALUE_STRUCTURE: {
            const HostValueMember* members = host.payload.structure.members;
            const uint32_t count = members ? host.payload.structure.count : 0;
            value.MakeStructure();
            for (uint32_t i = 0; i < count; ++i) {
                if (!Convert(sink, value.Member(members[i].name), members[i].value, path)) {
                    return false;
                }
            }
            return true;
        }
        default:
            sink.Report(
                Format(RemotingMessages::kIncompatibleHostValue, path, HostValueTagName(host.tag)));
            return false;
    }
}

// A block from the counting allocator, or std::bad_alloc.
void* AllocateOrThrow(std::size_t size) {
    void* block = Memory::Allocate(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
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

bool ToHostValue(HostValue* host, const BindingProperty& value,
                 const BindingTypeRegistry* registry) {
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
            if (!bytes.empty())
                std::memcpy(copy, bytes.data(), bytes.size());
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
            // The array is in place before its elements are filled, so that a failure part way
            // leaves a value that ReleaseHostValue frees completely.
            host->payload.collection.items = items;
            host->payload.collection.count = static_cast<uint32_t>(count);
            host->tag = BROX_HOST_VALUE_COLLECTION;
            for (std::size_t i = 0; i < count; ++i)
                ToHostValue(&items[i], elements[i], registry);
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
            std::size_t i = 0;
            for (const auto& [name, member] : members) {
                array[i].name = CopyText(name.View());
                array[i].nameOwned = 1;
                ToHostValue(&array[i].value, member, registry);
                ++i;
            }
            break;
        }
        default:
            break;  // an unknown kind leaves the host value unchanged
    }
    return true;
}

}  // namespace Brox
