#include "remoting/binding_api.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "remoting/dispatch.h"
#include "remoting/host_response.h"
#include "remoting/remoting_messages.h"

namespace Brox {

// The arrays of the host description. Each is reserved to its final size before it is filled,
// so that the pointers records hold into them stay valid.
struct BindingApi::HostDescription {
    std::vector<HostApiFunction> functions;
    std::vector<HostApiParameter> parameters;
    std::vector<HostApiEndpoint> endpoints;
    std::vector<HostApiLocation> locations;
    std::vector<HostApiStringList> stringLists;
    std::vector<HostApiType> types;
    std::vector<HostApiField> fields;
    std::vector<HostApiEnumValue> enumValues;
    std::vector<HostApiEvent> events;
    // Tag texts and string-list items: arrays of text pointers, one after another.
    std::vector<const char*> texts;
};

namespace {

constexpr char kEmptyText[] = "";

uint32_t KindNumber(BindingTypeKind kind) noexcept {
    const auto number = static_cast<uint32_t>(kind);
    return number >= 1 && number < kBindingTypeKindCount ? number : 0;
}

// The name of the descriptor an identifier refers to, for the kinds that refer to one.
const char* ReferencedName(const BindingTypeIdentifier& type) noexcept {
    switch (type.kind) {
        case BindingTypeKind::Vector:
        case BindingTypeKind::Enum:
        case BindingTypeKind::Struct:
        case BindingTypeKind::Map:
            return type.descriptor ? type.descriptor->name.c_str() : kEmptyText;
        default:
            return kEmptyText;
    }
}

// The identifier the host is shown: the second one when its kind is set.
const BindingTypeIdentifier& ShownType(const BindingTypeIdentifier& type,
                                       const BindingTypeIdentifier& second) noexcept {
    return second.kind != BindingTypeKind::None ? second : type;
}

uint32_t MethodNumber(HttpMethod method) noexcept {
    const auto number = static_cast<int32_t>(method);
    return number >= 1 && number <= 8 ? static_cast<uint32_t>(number) : 0;
}

// Appends the texts of `strings` to `texts`; returns where they begin (null when none).
const char* const* AppendTexts(std::vector<const char*>& texts,
                               const std::vector<std::string>& strings) {
    if (strings.empty())
        return nullptr;
    const std::size_t start = texts.size();
    for (const std::string& text : strings)
        texts.push_back(text.c_str());
    return texts.data() + start;
}

// Links each record of an array to the next one, the last to null.
template <typename Record, typename Link>
void LinkRecords(std::vector<Record>& records, Link link) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        link(records[i], i + 1 < records.size() ? &records[i + 1] : nullptr);
    }
}

}  // namespace

BindingApi::BindingApi() {
    RegisterBuiltins();
}

BindingApi::~BindingApi() {
    description_.reset();
    endpointData_.clear();
    std::lock_guard<std::mutex> lock(bindingMutex_);
    bindings_.clear();
}

FunctionBinding* BindingApi::FindBinding(const BindingFunctionDescriptor* function) const {
    std::lock_guard<std::mutex> lock(bindingMutex_);
    const auto found = bindings_.find(function);
    return found == bindings_.end() ? nullptr : found->second.binding.get();
}

FunctionBinding* BindingApi::CreateBinding(const BindingFunctionDescriptor* function) {
    auto binding = std::make_unique<FunctionBinding>();
    binding->function = function;
    binding->locations.assign(function ? function->parameters.size() : 0, ArgumentLocation::Any);
    std::string name = function ? function->name : std::string();
    std::unique_ptr<FunctionBinding> replaced;
    std::lock_guard<std::mutex> lock(bindingMutex_);
    BindingEntry& entry = bindings_[function];
    replaced = std::move(entry.binding);  // destroyed after the lock is released
    entry.binding = std::move(binding);
    entry.functionName = std::move(name);
    entry.order = nextBindingOrder_++;
    return entry.binding.get();
}

std::vector<BindingApi::NamedBinding> BindingApi::SnapshotNamedBindings() const {
    std::vector<std::pair<uint64_t, NamedBinding>> ordered;
    {
        std::lock_guard<std::mutex> lock(bindingMutex_);
        ordered.reserve(bindings_.size());
        for (const auto& [function, entry] : bindings_) {
            ordered.push_back({entry.order, {entry.functionName, entry.binding.get()}});
        }
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NamedBinding> snapshot;
    snapshot.reserve(ordered.size());
    for (auto& item : ordered)
        snapshot.push_back(std::move(item.second));
    return snapshot;
}

std::vector<std::pair<const BindingFunctionDescriptor*, FunctionBinding*>>
BindingApi::SnapshotBindings() const {
    std::vector<std::pair<uint64_t, std::pair<const BindingFunctionDescriptor*, FunctionBinding*>>>
        ordered;
    {
        std::lock_guard<std::mutex> lock(bindingMutex_);
        ordered.reserve(bindings_.size());
        for (const auto& [function, entry] : bindings_) {
            ordered.push_back({entry.order, {function, entry.binding.get()}});
        }
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<const BindingFunctionDescriptor*, FunctionBinding*>> snapshot;
    snapshot.reserve(ordered.size());
    for (const auto& item : ordered)
        snapshot.push_back(item.second);
    return snapshot;
}

FunctionBinding* BindingApi::BindingFor(const BindingFunctionDescriptor* function) {
    {
        // A binding left behind by an unregistered function whose description had the same
        // address is taken over: registration refills every field, and the name here.
        std::lock_guard<std::mutex> lock(bindingMutex_);
        const auto found = bindings_.find(function);
        if (found != bindings_.end()) {
            found->second.functionName = function->name;
            return found->second.binding.get();
        }
    }
    return CreateBinding(function);
}

HostApiInterface BindingApi::BuildHostApi() {
    // 1. The bindings by function name; a later binding of an equal name replaces an earlier
    // one. Names come from the binding map, so no description is read here.
    std::map<std::string, FunctionBinding*> byName;
    for (NamedBinding& entry : SnapshotNamedBindings()) {
        byName.insert_or_assign(std::move(entry.functionName), entry.binding);
    }
    // 2. The registry's functions, types and events.
    const BindingFunctionSnapshot functions = SnapshotFunctions();
    const BindingTypeSnapshot types = SnapshotTypes();
    const BindingEventSnapshot events = SnapshotEvents();

    // Sizes first, so that nothing moves once records point into the arrays.
    auto description = std::make_unique<HostDescription>();
    std::size_t parameterCount = 0, textCount = 0, locationCount = 0, listCount = 0;
    std::size_t fieldCount = 0, valueCount = 0;
    for (const auto& entry : functions) {
        parameterCount += entry.descriptor->parameters.size();
        textCount += entry.descriptor->tags.size();
    }
    for (const auto& [name, binding] : byName) {
        locationCount += binding->locations.size();
        listCount += binding->stringLists.size();
        for (const auto& list : binding->stringLists)
            textCount += list.size();
    }
    for (const auto& entry : types) {
        textCount += entry.descriptor->tags.size();
        if (!entry.descriptor->fields.empty()) {
            fieldCount += entry.descriptor->fields.size();
        } else {
            valueCount += entry.descriptor->values.size();
        }
    }
    for (const auto& entry : events)
        textCount += entry.descriptor->tags.size();

    description->functions.reserve(functions.size());
    description->parameters.reserve(parameterCount);
    description->endpoints.reserve(byName.size());
    description->locations.reserve(locationCount);
    description->stringLists.reserve(listCount);
    description->types.reserve(types.size());
    description->fields.reserve(fieldCount);
    description->enumValues.reserve(valueCount);
    description->events.reserve(events.size());
    description->texts.reserve(textCount);

    // 3. Function records with their parameter and tag arrays.
    std::map<std::string_view, const HostApiFunction*> functionByName;
    for (const auto& entry : functions) {
        const BindingFunctionDescriptor& function = *entry.descriptor;
        HostApiFunction record{};
        record.name = function.name.c_str();
        record.nameSpace = function.nameSpace.c_str();
        const std::size_t firstParameter = description->parameters.size();
        for (const BindingParameterDescriptor& parameter : function.parameters) {
            HostApiParameter item{};
            const BindingTypeIdentifier& type = ShownType(parameter.type, parameter.secondType);
            item.name = parameter.name.c_str();
            item.description = parameter.description.c_str();
            item.kind = KindNumber(type.kind);
            item.elementKind = KindNumber(type.elementKind);
            item.typeName = ReferencedName(type);
            item.optional = parameter.optional ? 1 : 0;
            description->parameters.push_back(item);
        }
        if (!function.parameters.empty()) {
            HostApiParameter* first = description->parameters.data() + firstParameter;
            for (std::size_t i = 0; i + 1 < function.parameters.size(); ++i) {
                first[i].next = &first[i + 1];
            }
            record.parameters = first;
        }
        record.parameterCount = static_cast<uint32_t>(function.parameters.size());
        const BindingTypeIdentifier& returned =
            ShownType(function.returnType, function.secondReturnType);
        record.returnKind = KindNumber(returned.kind);
        record.returnElementKind = KindNumber(returned.elementKind);
        record.returnTypeName = ReferencedName(returned);
        record.description = function.description.c_str();
        record.help = function.help.c_str();
        record.threadSafe = function.threadSafe ? 1 : 0;
        record.asyncTypeName = function.asynchronous && function.returnType.descriptor
                                   ? function.returnType.descriptor->name.c_str()
                                   : kEmptyText;
        record.tags = AppendTexts(description->texts, function.tags);
        record.tagCount = static_cast<uint32_t>(function.tags.size());
        description->functions.push_back(record);
    }
    LinkRecords(description->functions,
                [](HostApiFunction& record, HostApiFunction* next) { record.next = next; });
    for (const HostApiFunction& record : description->functions) {
        const char* name = record.name;  // a packed field: copied, not referenced
        functionByName.emplace(name, &record);
    }

    // Type records with their field, enum value and tag arrays.
    for (const auto& entry : types) {
        const BindingTypeDescriptor& type = *entry.descriptor;
        HostApiType record{};
        record.name = type.name.c_str();
        record.nameSpace = type.nameSpace.c_str();
        record.nativeSize = type.nativeSize;
        record.description = type.description.c_str();
        record.tags = AppendTexts(description->texts, type.tags);
        record.tagCount = static_cast<uint32_t>(type.tags.size());
        if (!type.fields.empty()) {
            const std::size_t first = description->fields.size();
            for (const BindingFieldDescriptor& field : type.fields) {
                HostApiField item{};
                const BindingTypeIdentifier& shown = ShownType(field.type, field.secondType);
                item.name = field.name.c_str();
                item.description = field.description.c_str();
                item.offset = field.offset;
                item.kind = KindNumber(shown.kind);
                item.elementKind = KindNumber(shown.elementKind);
                item.typeName = ReferencedName(shown);
                item.flags = static_cast<uint8_t>(field.flags & 0xFFu);
                description->fields.push_back(item);
            }
            HostApiField* items = description->fields.data() + first;
            for (std::size_t i = 0; i + 1 < type.fields.size(); ++i)
                items[i].next = &items[i + 1];
            record.fields = items;
            record.count = static_cast<uint32_t>(type.fields.size());
        } else if (!type.values.empty()) {
            const std::size_t first = description->enumValues.size();
            for (const auto& [name, value] : type.values) {
                HostApiEnumValue item{};
                item.name = value.name.c_str();
                item.description = value.description.c_str();
                item.number = value.number;
                description->enumValues.push_back(item);
            }
            HostApiEnumValue* items = description->enumValues.data() + first;
            for (std::size_t i = 0; i + 1 < type.values.size(); ++i)
                items[i].next = &items[i + 1];
            record.enumValues = items;
            record.count = static_cast<uint32_t>(type.values.size());
        }
        description->types.push_back(record);
    }
    LinkRecords(description->types,
                [](HostApiType& record, HostApiType* next) { record.next = next; });

    // Event records.
    for (const auto& entry : events) {
        const BindingEventDescriptor& event = *entry.descriptor;
        HostApiEvent record{};
        record.name = event.name.c_str();
        record.nameSpace = event.nameSpace.c_str();
        record.payloadTypeName = event.payloadType ? event.payloadType->name.c_str() : kEmptyText;
        record.description = event.description.c_str();
        record.tags = AppendTexts(description->texts, event.tags);
        record.tagCount = static_cast<uint32_t>(event.tags.size());
        description->events.push_back(record);
    }
    LinkRecords(description->events,
                [](HostApiEvent& record, HostApiEvent* next) { record.next = next; });

    // 4. One endpoint per binding name: the function record of that name (zero when there is
    // none), then the binding's part.
    for (const auto& [name, binding] : byName) {
        HostApiEndpoint record{};
        const auto function = functionByName.find(name);
        if (function != functionByName.end())
            record.function = *function->second;
        const std::size_t firstLocation = description->locations.size();
        for (ArgumentLocation location : binding->locations) {
            HostApiLocation item{};
            const auto number = static_cast<uint32_t>(location);
            item.location = number >= 1 && number <= 5 ? number : 0;
            description->locations.push_back(item);
        }
        if (!binding->locations.empty()) {
            HostApiLocation* items = description->locations.data() + firstLocation;
            for (std::size_t i = 0; i + 1 < binding->locations.size(); ++i) {
                items[i].next = &items[i + 1];
            }
            record.locations = items;
        }
        record.pathTemplate = binding->pathTemplate.c_str();
        record.method = MethodNumber(binding->method);
        record.flags = binding->flags;
        if (!binding->stringLists.empty()) {
            const std::size_t firstList = description->stringLists.size();
            for (const auto& list : binding->stringLists) {
                HostApiStringList item{};
                item.items = AppendTexts(description->texts, list);
                item.count = static_cast<uint32_t>(list.size());
                description->stringLists.push_back(item);
            }
            HostApiStringList* items = description->stringLists.data() + firstList;
            for (std::size_t i = 0; i + 1 < binding->stringLists.size(); ++i) {
                items[i].next = &items[i + 1];
            }
            record.stringLists = items;
        }
        record.stringListCount = static_cast<uint32_t>(binding->stringLists.size());
        record.methodName = binding->methodName.c_str();
        description->endpoints.push_back(record);
    }

    // 6. Endpoint data, one entry per function name, kept across builds (records handed out
    // earlier may still point at it); the link, the endpoint data and the callback last.
    endpointData_.reserve(endpointData_.size() + description->endpoints.size());
    auto binding = byName.begin();
    for (std::size_t i = 0; i < description->endpoints.size(); ++i, ++binding) {
        HostApiEndpoint& record = description->endpoints[i];
        const std::string& name = binding->first;
        EndpointData& data = endpointData_[name];
        if (data.binding != binding->second || !data.route) {
            data.api = this;
            data.binding = binding->second;
            data.functionName = name;
            data.route = std::make_unique<RemotingRoute>(
                BuildRemotingRoute(data.binding->function, name, data.binding));
        }
        record.function.next = i + 1 < description->endpoints.size()
                                   ? &description->endpoints[i + 1].function
                                   : nullptr;
        record.function.endpointData = &data;
        record.callback = &BindingApi::EndpointCallback;
    }

    description_ = std::move(description);
    interface_ = HostApiInterface{};
    interface_.endpoints =
        description_->endpoints.empty() ? nullptr : description_->endpoints.data();
    interface_.endpointCount = static_cast<uint32_t>(description_->endpoints.size());
    interface_.types = description_->types.empty() ? nullptr : description_->types.data();
    interface_.typeCount = static_cast<uint32_t>(description_->types.size());
    interface_.events = description_->events.empty() ? nullptr : description_->events.data();
    interface_.eventCount = static_cast<uint32_t>(description_->events.size());
    return interface_;
}

void BindingApi::Dispatch(HostResponse* response, const HostRequest* request,
                          const EndpointData& endpoint) const noexcept {
    // A binding whose function has been unregistered since the description was built (a reset
    // of the registry) must not be called: its description is gone.
    bool live = false;
    try {
        live = endpoint.binding && endpoint.binding->function &&
               FindFunction(endpoint.functionName) == endpoint.binding->function;
    } catch (...) {
        live = false;
    }
    if (!live) {
        ResetResponse(response);
        SetResponseError(response, RemotingMessages::kInvalidFunction);
        response->statusCode = kInvalidFunctionStatus;
        SettleOutOfMemory(response, nullptr);
        return;
    }
    DispatchEndpointCall(this, response, request, *endpoint.route);
}

uint32_t BROX_HOST_CALL BindingApi::EndpointCallback(HostResponse* response,
                                                     HostRequest* request) noexcept {
    if (!response)
        return 0;
    const auto* endpoint =
        request ? static_cast<const EndpointData*>(request->endpointData) : nullptr;
    if (!endpoint || !endpoint->api || !endpoint->route) {
        ResetResponse(response);
        SetResponseError(response, RemotingMessages::kInvalidFunction);
        response->statusCode = kInvalidFunctionStatus;
        SettleOutOfMemory(response, nullptr);
        return 0;
    }
    endpoint->api->Dispatch(response, request, *endpoint);
    return 0;
}

}  // namespace Brox
