/*
 * Flattens registry snapshots and bindings into arrays of host records that point into one another
 * and into the descriptors' own strings. Build first counts every record and text so that each
 * array gets its final capacity, then appends functions, types, events and endpoints in turn. The
 * order matters at the end: endpoint records embed copies of function records, so the functions
 * must already be complete and linked. Each append step notes where its owner's range starts,
 * pushes the records, then chains that range. Tag lists and string lists share one text array,
 * each list taking a contiguous stretch of it.
 */
#include "remoting/host_description.h"

#include <string_view>

namespace Brox {
namespace {

// Stands in for a missing name, so that the name fields filled through it hold a terminated text
// and not null.
constexpr char kEmptyText[] = "";

// Kinds outside 1 to kBindingTypeKindCount - 1 are shown as 0, so a value equal to the count
// itself already maps to 0.
uint32_t KindNumber(BindingTypeKind kind) noexcept {
    const auto number = static_cast<uint32_t>(kind);
    return number >= 1 && number < kBindingTypeKindCount ? number : 0;
}

// The name of the descriptor an identifier refers to, for the kinds that refer to one.
const char* ReferencedName(const BindingTypeIdentifier& type) noexcept {
    // The pointer returned belongs to the descriptor's string, so it stays good only while that
    // descriptor lives unchanged. A referring kind without a descriptor gets the empty text.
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
    // Returns a reference to one of its arguments, not a copy. Callers take kind, element kind and
    // type name from this one result, so the three agree with each other.
    return second.kind != BindingTypeKind::None ? second : type;
}

// The cast to a signed number lets the lower bound catch negative values: 8 stays 8, while 9 and
// -1 both become 0.
uint32_t MethodNumber(HttpMethod method) noexcept {
    const auto number = static_cast<int32_t>(method);
    return number >= 1 && number <= 8 ? static_cast<uint32_t>(number) : 0;
}

// Links the records from `first` to the end of the array each to the next, the last to null;
// returns the first of them (null when there are none).
template <typename Record>
Record* LinkRange(std::vector<Record>& records, std::size_t first) {
    // Reached when the owner added no records, for example a function without parameters: its
    // first index then equals the array's size.
    if (first >= records.size()) {
        return nullptr;
    }
    // Must run before the next owner's records are appended, since the range reaches to the end of
    // the array. With first = 3 and five records, record 3 links to record 4 and record 4 ends the
    // chain; records 0 to 2 keep their links.
    for (std::size_t i = first; i + 1 < records.size(); ++i) {
        records[i].next = &records[i + 1];
    }
    records.back().next = nullptr;
    return &records[first];
}

}  // namespace

std::unique_ptr<HostDescription> HostDescription::Build(const BindingFunctionSnapshot& functions,
                                                        const BindingTypeSnapshot& types,
                                                        const BindingEventSnapshot& events,
                                                        const BindingsByName& bindings) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<HostDescription> description(new HostDescription());
    // Has to come first: the steps below store addresses of array elements, which a later
    // reallocation would leave dangling.
    description->Reserve(functions, types, events, bindings);
    description->AddFunctions(functions);
    description->AddTypes(types);
    description->AddEvents(events);
    // Comes after AddFunctions because it looks up and copies the finished function records.
    description->AddEndpoints(bindings);
    return description;
}

HostApiInterface HostDescription::Interface() const noexcept {
    HostApiInterface api{};
    // data() of an empty vector need not be null, hence the explicit test. The record borrows the
    // arrays and is usable only while this description exists. Functions have no array of their
    // own here; they reach the host inside the endpoint records.
    api.endpoints = endpoints_.empty() ? nullptr : endpoints_.data();
    api.endpointCount = static_cast<uint32_t>(endpoints_.size());
    api.types = types_.empty() ? nullptr : types_.data();
    api.typeCount = static_cast<uint32_t>(types_.size());
    api.events = events_.empty() ? nullptr : events_.data();
    api.eventCount = static_cast<uint32_t>(events_.size());
    return api;
}

void HostDescription::Reserve(const BindingFunctionSnapshot& functions,
                              const BindingTypeSnapshot& types, const BindingEventSnapshot& events,
                              const BindingsByName& bindings) {
    // Sizes first, so that nothing moves once records point into the arrays.
    std::size_t parameterCount = 0, textCount = 0, locationCount = 0, listCount = 0;
    // The counts must follow the same rules as the Add steps; a record pushed beyond its count
    // could move an array that is already pointed into.
    std::size_t fieldCount = 0, valueCount = 0;
    for (const auto& entry : functions) {
        parameterCount += entry.descriptor->parameters.size();
        textCount += entry.descriptor->tags.size();
    }
    for (const auto& [name, binding] : bindings) {
        locationCount += binding->locations.size();
        listCount += binding->stringLists.size();
        for (const auto& list : binding->stringLists) {
            textCount += list.size();
        }
    }
    for (const auto& entry : types) {
        textCount += entry.descriptor->tags.size();
        // Same choice as in AddTypes: fields win over values. A type with 3 fields and 2 values
        // adds 3 to the field count and nothing to the value count.
        if (!entry.descriptor->fields.empty()) {
            fieldCount += entry.descriptor->fields.size();
        } else {
            valueCount += entry.descriptor->values.size();
        }
    }
    for (const auto& entry : events) {
        textCount += entry.descriptor->tags.size();
    }
    functions_.reserve(functions.size());
    parameters_.reserve(parameterCount);
    endpoints_.reserve(bindings.size());
    locations_.reserve(locationCount);
    stringLists_.reserve(listCount);
    types_.reserve(types.size());
    fields_.reserve(fieldCount);
    enumValues_.reserve(valueCount);
    events_.reserve(events.size());
    // Covers the tags of functions, types and events plus the items of each binding's string
    // lists, which all go into this one array.
    texts_.reserve(textCount);
}

const char* const* HostDescription::AppendTexts(const std::vector<std::string>& strings) {
    if (strings.empty()) {
        return nullptr;
    }
    // With four texts already stored, a list of two goes to positions 4 and 5 and the result
    // points at position 4. The list has no terminator, so callers store its length beside the
    // pointer.
    const std::size_t start = texts_.size();
    for (const std::string& text : strings) {
        texts_.push_back(text.c_str());
    }
    return texts_.data() + start;
}

void HostDescription::AddFunctions(const BindingFunctionSnapshot& functions) {
    for (const auto& entry : functions) {
        const BindingFunctionDescriptor& function = *entry.descriptor;
        HostApiFunction record{};
        record.name = function.name.c_str();
        record.nameSpace = function.nameSpace.c_str();
        // Remembered as an index; the parameters pushed from here on belong to this function.
        const std::size_t firstParameter = parameters_.size();
        for (const BindingParameterDescriptor& parameter : function.parameters) {
            HostApiParameter item{};
            const BindingTypeIdentifier& type = ShownType(parameter.type, parameter.secondType);
            item.name = parameter.name.c_str();
            item.description = parameter.description.c_str();
            item.kind = KindNumber(type.kind);
            item.elementKind = KindNumber(type.elementKind);
            item.typeName = ReferencedName(type);
            item.optional = parameter.optional ? 1 : 0;
            parameters_.push_back(item);
        }
        // Null for a function without parameters, matching the count of 0 below.
        record.parameters = LinkRange(parameters_, firstParameter);
        record.parameterCount = static_cast<uint32_t>(function.parameters.size());
        const BindingTypeIdentifier& returned =
            ShownType(function.returnType, function.secondReturnType);
        record.returnKind = KindNumber(returned.kind);
        record.returnElementKind = KindNumber(returned.elementKind);
        record.returnTypeName = ReferencedName(returned);
        record.description = function.description.c_str();
        record.help = function.help.c_str();
        record.threadSafe = function.threadSafe ? 1 : 0;
        // Read from the declared return type, not from the shown one, so a set second return type
        // does not change this name. Functions that are not asynchronous get the empty text.
        record.asyncTypeName = function.asynchronous && function.returnType.descriptor
                                   ? function.returnType.descriptor->name.c_str()
                                   : kEmptyText;
        record.tags = AppendTexts(function.tags);
        record.tagCount = static_cast<uint32_t>(function.tags.size());
        functions_.push_back(record);
    }
    // Interface and AddEndpoints reach the array directly, so the returned head is not needed.
    LinkRange(functions_, 0);
}

void HostDescription::AddTypes(const BindingTypeSnapshot& types) {
    for (const auto& entry : types) {
        const BindingTypeDescriptor& type = *entry.descriptor;
        HostApiType record{};
        record.name = type.name.c_str();
        record.nameSpace = type.nameSpace.c_str();
        record.nativeSize = type.nativeSize;
        record.description = type.description.c_str();
        record.tags = AppendTexts(type.tags);
        record.tagCount = static_cast<uint32_t>(type.tags.size());
        // The record has one count for either list. A type with neither keeps both pointers null
        // and the count 0 from its zeroed start.
        if (!type.fields.empty()) {
            const std::size_t first = fields_.size();
            for (const BindingFieldDescriptor& field : type.fields) {
                HostApiField item{};
                const BindingTypeIdentifier& shown = ShownType(field.type, field.secondType);
                item.name = field.name.c_str();
                item.description = field.description.c_str();
                item.offset = field.offset;
                item.kind = KindNumber(shown.kind);
                item.elementKind = KindNumber(shown.elementKind);
                item.typeName = ReferencedName(shown);
                // Keeps the low eight bits: 0x1FF is stored as 0xFF.
                item.flags = static_cast<uint8_t>(field.flags & 0xFFu);
                fields_.push_back(item);
            }
            record.fields = LinkRange(fields_, first);
            record.count = static_cast<uint32_t>(type.fields.size());
        } else if (!type.values.empty()) {
            const std::size_t first = enumValues_.size();
            // The host sees the name held in the value entry; the container's key is not used.
            for (const auto& [name, value] : type.values) {
                HostApiEnumValue item{};
                item.name = value.name.c_str();
                item.description = value.description.c_str();
                item.number = value.number;
                enumValues_.push_back(item);
            }
            record.enumValues = LinkRange(enumValues_, first);
            record.count = static_cast<uint32_t>(type.values.size());
        }
        types_.push_back(record);
    }
    LinkRange(types_, 0);
}

void HostDescription::AddEvents(const BindingEventSnapshot& events) {
    for (const auto& entry : events) {
        const BindingEventDescriptor& event = *entry.descriptor;
        HostApiEvent record{};
        record.name = event.name.c_str();
        record.nameSpace = event.nameSpace.c_str();
        // An event without a payload type gets an empty text here, not null.
        record.payloadTypeName = event.payloadType ? event.payloadType->name.c_str() : kEmptyText;
        record.description = event.description.c_str();
        record.tags = AppendTexts(event.tags);
        record.tagCount = static_cast<uint32_t>(event.tags.size());
        events_.push_back(record);
    }
    LinkRange(events_, 0);
}

void HostDescription::AddEndpoints(const BindingsByName& bindings) {
    // The keys are views of the record names and the values are addresses in functions_, so that
    // array must not change while the map is in use.
    std::map<std::string_view, const HostApiFunction*> functionByName;
    for (const HostApiFunction& record : functions_) {
        const char* name = record.name;  // a packed field: copied, not referenced
        // emplace keeps the entry already there, so if two records share a name the first one is
        // used.
        functionByName.emplace(name, &record);
    }
    // One endpoint per binding name: the function record of that name (zero when there is
    // none), then the binding's part.
    for (const auto& [name, binding] : bindings) {
        HostApiEndpoint record{};
        const auto function = functionByName.find(name);
        if (function != functionByName.end()) {
            // A shallow copy: parameters and tags still point into the shared arrays. The copied
            // link leads to the next plain function record until the API object sets the
            // endpoint's own link.
            record.function = *function->second;
        }
        const std::size_t firstLocation = locations_.size();
        for (ArgumentLocation location : binding->locations) {
            HostApiLocation item{};
            const auto number = static_cast<uint32_t>(location);
            // 3 has no enumerator but passes through, as it means the argument array only. A
            // number above 5 becomes 0, the same as Any.
            item.location = number >= 1 && number <= 5 ? number : 0;
            locations_.push_back(item);
        }
        record.locations = LinkRange(locations_, firstLocation);
        record.pathTemplate = binding->pathTemplate.c_str();
        record.method = MethodNumber(binding->method);
        record.flags = binding->flags;
        const std::size_t firstList = stringLists_.size();
        for (const auto& list : binding->stringLists) {
            HostApiStringList item{};
            // An empty list still gets a record, with null items and count 0, so list positions
            // are kept: {a, b} followed by {} gives counts 2 and 0 and a list count of 2.
            item.items = AppendTexts(list);
            item.count = static_cast<uint32_t>(list.size());
            stringLists_.push_back(item);
        }
        record.stringLists = LinkRange(stringLists_, firstList);
        record.stringListCount = static_cast<uint32_t>(binding->stringLists.size());
        record.methodName = binding->methodName.c_str();
        // Unlike the other arrays this one is not chained here, because the link between endpoints
        // is the API object's to fill in.
        endpoints_.push_back(record);
    }
}

}  // namespace Brox
