/*
 * Turns a plugin's interface description, a set of linked records read through HostApiInterface,
 * into readable text, a JSON listing or an OpenAPI 3.0.3 document. The three share the helpers at
 * the top: list walkers bounded by both a count and a null link, and functions that turn nulls and
 * numeric codes into text. Text and JSON follow the records in their listed order. OpenAPI first
 * groups endpoints by path and gathers the known type names, then writes info, paths and
 * components through one JSON writer. The records are only read, and they must stay alive for the
 * length of a call.
 */
#include "tools/gux-host/describe.h"

#include <cctype>
#include <map>
#include <set>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "binding/type_identity.h"
#include "remoting/function_binding.h"
#include "remoting/http_method.h"

namespace Brox::GuxHost {

namespace {

using Pretty = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Makes a null C string an empty one. Callers test `*Text(x) != '\0'` to rule out null and empty
// together, and may then use the raw pointer directly, as several of them do.
const char* Text(const char* text) {
    return text != nullptr ? text : "";
}

// Walks a linked array, at most `count` records.
template <typename Record, typename Visit>
void Each(const Record* first, uint32_t count, Visit visit) {
    // Two limits end the walk, whichever comes first: a null link or the count. A count larger
    // than the list does not run past its end, and a list that is longer, or loops, stops after
    // `count` visits.
    const Record* record = first;
    for (uint32_t i = 0; record != nullptr && i < count; ++i) {
        visit(*record);
        record = record->next;
    }
}
// The same bounded walk for endpoints, which cannot use Each because their link sits inside the
// embedded function record and not in the endpoint itself.
template <typename Visit>
void EachEndpoint(const HostApiInterface& api, Visit visit) {
    const HostApiEndpoint* endpoint = api.endpoints;
    for (uint32_t i = 0; endpoint != nullptr && i < api.endpointCount; ++i) {
        visit(*endpoint);
        // The link has the function record's type, so it is cast back. This holds only while the
        // address it stores is also the start of a whole endpoint record; changing the record
        // layout can break it without a compile error.
        endpoint = reinterpret_cast<const HostApiEndpoint*>(endpoint->function.next);
    }
}

// Copies a plain array of C strings, not a linked list, so `count` must not exceed the array's
// length. A null array gives an empty list, while a null entry becomes an empty string and keeps
// its place.
std::vector<std::string> Tags(const char* const* tags, uint32_t count) {
    std::vector<std::string> list;
    for (uint32_t i = 0; tags != nullptr && i < count; ++i) {
        list.emplace_back(Text(tags[i]));
    }
    return list;
}

// Names a type for the text output. For a vector or map the referenced type name wins over the
// element kind: a vector with type name "Foo" reads "vector of Foo", and without one it falls back
// to the name of the element kind.
std::string KindText(uint32_t kind, uint32_t element, const char* typeName) {
    const std::string name = BindingTypeKindName(static_cast<BindingTypeKind>(kind));
    const std::string referenced = Text(typeName);
    const std::string elementName = BindingTypeKindName(static_cast<BindingTypeKind>(element));
    switch (static_cast<BindingTypeKind>(kind)) {
        case BindingTypeKind::Vector:
            return "vector of " + (referenced.empty() ? elementName : referenced);
        case BindingTypeKind::Map:
            return "map of " + (referenced.empty() ? elementName : referenced);
        case BindingTypeKind::Enum:
        case BindingTypeKind::Struct:
            return name + " " + referenced;
        default:
            // A kind whose name is empty is shown as "none", so that the arrow or colon before it
            // is still followed by a word.
            return name.empty() ? "none" : name;
    }
}

// Where a parameter takes its value from, as the endpoint's location records say: a
// Brox::ArgumentLocation, or 3, which that enumeration leaves unnamed: the argument array only.
constexpr uint32_t kAnyLocation = static_cast<uint32_t>(ArgumentLocation::Any);
constexpr uint32_t kQueryLocation = static_cast<uint32_t>(ArgumentLocation::Query);
constexpr uint32_t kPathLocation = static_cast<uint32_t>(ArgumentLocation::Path);
constexpr uint32_t kArgumentsOnlyLocation = 3;
constexpr uint32_t kHeaderLocation = static_cast<uint32_t>(ArgumentLocation::Header);
constexpr uint32_t kBodyLocation = static_cast<uint32_t>(ArgumentLocation::Body);

// A number that is not listed here, including that of Any, reads as "any".
const char* LocationName(uint32_t location) {
    switch (location) {
        case kQueryLocation:
            return "query";
        case kPathLocation:
            return "path";
        case kArgumentsOnlyLocation:
            return "arguments";
        case kHeaderLocation:
            return "header";
        case kBodyLocation:
            return "body";
        default:
            return "any";
    }
}

// Method 0 means that the endpoint takes any method. The code for Other carries no name of its
// own, so the text comes from the endpoint's methodName; the remaining codes are named by the
// shared HTTP method table.
std::string MethodText(const HostApiEndpoint& endpoint) {
    if (endpoint.method == 0) {
        return "ANY";
    }
    if (endpoint.method == static_cast<uint32_t>(HttpMethod::Other)) {
        return Text(endpoint.methodName);
    }
    return HttpMethodName(HttpMethodFromHost(endpoint.method));
}

// The path template if there is one, otherwise the function's name used as a path: "GetFoo"
// becomes "/GetFoo", while "/GetFoo" stays as it is. With neither, the result is empty.
std::string PathText(const HostApiEndpoint& endpoint) {
    const std::string path = Text(endpoint.pathTemplate);
    if (!path.empty()) {
        return path;
    }
    const std::string name = Text(endpoint.function.name);
    return name.empty() || name.front() == '/' ? name : "/" + name;
}

// The location of parameter `index`.
uint32_t LocationOf(const HostApiEndpoint& endpoint, uint32_t index) {
    // Locations form a list parallel to the parameters, matched by position alone, so the walk
    // takes `index` steps from the head. If the list ends earlier the result is 0.
    const HostApiLocation* location = endpoint.locations;
    for (uint32_t i = 0; location != nullptr && i < index; ++i) {
        location = location->next;
    }
    return location != nullptr ? location->location : 0;
}

// A type record has no explicit kind; which list is set decides. With both lists set it counts as
// a struct, and with neither it is a struct without fields. The answer also tells which list
// `count` belongs to.
bool IsEnum(const HostApiType& type) {
    return type.fields == nullptr && type.enumValues != nullptr;
}

// Passes the length along, so the text is written whole even if it contains a zero character,
// where the overload for a bare pointer would stop.
void String(Pretty& w, const std::string& text) {
    w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

void StringArray(Pretty& w, const std::vector<std::string>& items) {
    w.StartArray();
    for (const std::string& item : items) {
        String(w, item);
    }
    w.EndArray();
}

}  // namespace

// ---- text -------------------------------------------------------------------------------------

std::string DescribeText(const HostApiInterface& api, const PluginTitle& title) {
    // The numbers in the section headings are the counts the description declares. The lists below
    // them can be shorter, since the walkers also stop at a null link.
    std::string out = title.fullName + " (plugin interface " + title.version + ")\n";
    // Joins tags with a comma and a space: "a" and "b" give "a, b". The separator is chosen before
    // the tag is appended, so the first one gets none.
    const auto tags = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& tag : list) {
            text += (text.empty() ? "" : ", ") + tag;
        }
        return text;
    };
    out += "\nEndpoints (" + std::to_string(api.endpointCount) + "):\n";
    EachEndpoint(api, [&](const HostApiEndpoint& e) {
        const HostApiFunction& f = e.function;
        // One line per endpoint: method, path, function name and return type. An endpoint with
        // method 0, no path template, the name GetB and a vector of Foo as its result prints "ANY
        // /GetB  GetB -> vector of Foo".
        out += "  " + MethodText(e) + " " + PathText(e) + "  " + Text(f.name) + " -> " +
               KindText(f.returnKind, f.returnElementKind, f.returnTypeName) + "\n";
        if (*Text(f.description) != '\0') {
            out += "      " + std::string(Text(f.description)) + "\n";
        }
        // Counts along with the walk, because LocationOf finds a parameter's location by its
        // position in the list.
        uint32_t index = 0;
        Each(f.parameters, f.parameterCount, [&](const HostApiParameter& p) {
            out += "      parameter " + std::string(Text(p.name)) + ": " +
                   KindText(p.kind, p.elementKind, p.typeName) + " in " +
                   LocationName(LocationOf(e, index)) + (p.optional ? ", optional" : "") +
                   (*Text(p.description) ? " (" + std::string(p.description) + ")" : "") + "\n";
            ++index;
        });
        const std::vector<std::string> list = Tags(f.tags, f.tagCount);
        if (!list.empty()) {
            out += "      tags: " + tags(list) + "\n";
        }
    });
    out += "\nTypes (" + std::to_string(api.typeCount) + "):\n";
    Each(api.types, api.typeCount, [&](const HostApiType& t) {
        const bool isEnum = IsEnum(t);
        out += std::string("  ") + (isEnum ? "enum " : "struct ") + Text(t.name) + " (" +
               std::to_string(t.nativeSize) + " bytes)";
        const std::vector<std::string> list = Tags(t.tags, t.tagCount);
        if (!list.empty()) {
            out += " [" + tags(list) + "]";
        }
        out += "\n";
        if (*Text(t.description) != '\0') {
            out += "      " + std::string(t.description) + "\n";
        }
        if (isEnum) {
            // `count` is shared: it is the number of enum values here and the number of fields in
            // the other branch, which is why the choice must come from IsEnum in both places.
            Each(t.enumValues, t.count, [&](const HostApiEnumValue& v) {
                out +=
                    "      " + std::string(Text(v.name)) + " = " + std::to_string(v.number) + "\n";
            });
        } else {
            Each(t.fields, t.count, [&](const HostApiField& field) {
                out +=
                    "      " + std::string(Text(field.name)) + ": " +
                    KindText(field.kind, field.elementKind, field.typeName) +
                    (*Text(field.description) ? " (" + std::string(field.description) + ")" : "") +
                    "\n";
            });
        }
    });
    out += "\nEvents (" + std::to_string(api.eventCount) + "):\n";
    Each(api.events, api.eventCount, [&](const HostApiEvent& e) {
        out += "  " + std::string(Text(e.name)) + ": " +
               (*Text(e.payloadTypeName) ? std::string(e.payloadTypeName) : "no payload type");
        const std::vector<std::string> list = Tags(e.tags, e.tagCount);
        if (!list.empty()) {
            out += " [" + tags(list) + "]";
        }
        out += "\n";
        if (*Text(e.description) != '\0') {
            out += "      " + std::string(e.description) + "\n";
        }
    });
    return out;
}

// ---- JSON -------------------------------------------------------------------------------------

namespace {

// Writes members into an object the caller has already opened, and leaves closing it to the
// caller. Element kind and type name appear only when they are set, so a reader of the JSON must
// treat both keys as optional.
void KindJson(Pretty& w, uint32_t kind, uint32_t element, const char* typeName) {
    w.Key("kind");
    w.String(BindingTypeKindName(static_cast<BindingTypeKind>(kind)));
    if (element != 0) {
        w.Key("elementKind");
        w.String(BindingTypeKindName(static_cast<BindingTypeKind>(element)));
    }
    if (*Text(typeName) != '\0') {
        w.Key("type");
        w.String(typeName);
    }
}

// Writes the whole array, with the location looked up by position as in the text output. An absent
// name or description becomes an empty string, so these keys are present on each parameter.
void ParametersJson(Pretty& w, const HostApiEndpoint& e) {
    const HostApiFunction& f = e.function;
    w.StartArray();
    uint32_t index = 0;
    Each(f.parameters, f.parameterCount, [&](const HostApiParameter& p) {
        w.StartObject();
        w.Key("name");
        w.String(Text(p.name));
        KindJson(w, p.kind, p.elementKind, p.typeName);
        w.Key("location");
        w.String(LocationName(LocationOf(e, index)));
        w.Key("optional");
        w.Bool(p.optional != 0);
        w.Key("description");
        w.String(Text(p.description));
        w.EndObject();
        ++index;
    });
    w.EndArray();
}

void EndpointJson(Pretty& w, const HostApiEndpoint& e) {
    const HostApiFunction& f = e.function;
    w.StartObject();
    w.Key("name");
    w.String(Text(f.name));
    w.Key("method");
    String(w, MethodText(e));
    w.Key("path");
    // The template exactly as the record has it, including forms such as {+name}. The fallback to
    // the function name that PathText makes is not applied, so an endpoint without a template
    // shows an empty path here.
    w.String(Text(e.pathTemplate));
    w.Key("nameSpace");
    w.String(Text(f.nameSpace));
    w.Key("description");
    w.String(Text(f.description));
    w.Key("help");
    w.String(Text(f.help));
    w.Key("threadSafe");
    w.Bool(f.threadSafe != 0);
    // The key is left out when there is no async type, unlike the description and help, which are
    // written even when empty.
    if (*Text(f.asyncTypeName) != '\0') {
        w.Key("async");
        w.String(f.asyncTypeName);
    }
    w.Key("flags");
    // Flags are passed on as the raw number, without interpretation.
    w.Uint(e.flags);
    w.Key("returns");
    // The return type gets an object of its own because KindJson writes bare members; a `kind`
    // written directly into the endpoint object would not show what it refers to.
    w.StartObject();
    KindJson(w, f.returnKind, f.returnElementKind, f.returnTypeName);
    w.EndObject();
    w.Key("parameters");
    ParametersJson(w, e);
    w.Key("tags");
    StringArray(w, Tags(f.tags, f.tagCount));
    w.EndObject();
}

// The numbers are written as signed integers, so negative enum values come out as they are.
void EnumValuesJson(Pretty& w, const HostApiType& t) {
    w.StartArray();
    Each(t.enumValues, t.count, [&](const HostApiEnumValue& v) {
        w.StartObject();
        w.Key("name");
        w.String(Text(v.name));
        w.Key("number");
        w.Int(v.number);
        w.Key("description");
        w.String(Text(v.description));
        w.EndObject();
    });
    w.EndArray();
}

void FieldsJson(Pretty& w, const HostApiType& t) {
    w.StartArray();
    Each(t.fields, t.count, [&](const HostApiField& field) {
        w.StartObject();
        w.Key("name");
        w.String(Text(field.name));
        KindJson(w, field.kind, field.elementKind, field.typeName);
        w.Key("offset");
        w.Uint(field.offset);
        w.Key("flags");
        w.Uint(field.flags);
        w.Key("description");
        w.String(Text(field.description));
        w.EndObject();
    });
    w.EndArray();
}

// The `kind` written here tells a reader which other key to expect: `values` for an enum, `fields`
// for a struct. Both places ask IsEnum, so the two cannot disagree.
void TypeJson(Pretty& w, const HostApiType& t) {
    w.StartObject();
    w.Key("name");
    w.String(Text(t.name));
    w.Key("kind");
    w.String(IsEnum(t) ? "enum" : "struct");
    w.Key("nameSpace");
    w.String(Text(t.nameSpace));
    w.Key("size");
    w.Uint(t.nativeSize);
    w.Key("description");
    w.String(Text(t.description));
    w.Key("tags");
    StringArray(w, Tags(t.tags, t.tagCount));
    if (IsEnum(t)) {
        w.Key("values");
        EnumValuesJson(w, t);
    } else {
        w.Key("fields");
        FieldsJson(w, t);
    }
    w.EndObject();
}

void EventJson(Pretty& w, const HostApiEvent& e) {
    w.StartObject();
    w.Key("name");
    w.String(Text(e.name));
    w.Key("nameSpace");
    w.String(Text(e.nameSpace));
    w.Key("payloadType");
    w.String(Text(e.payloadTypeName));
    w.Key("description");
    w.String(Text(e.description));
    w.Key("tags");
    StringArray(w, Tags(e.tags, e.tagCount));
    w.EndObject();
}

}  // namespace

// The buffer is declared before the writer that points to it, and its contents are copied into the
// returned string before either goes away. The three lists are written even when empty, as empty
// arrays.
std::string DescribeJson(const HostApiInterface& api, const PluginTitle& title) {
    rapidjson::StringBuffer buffer;
    Pretty w(buffer);
    w.StartObject();
    w.Key("plugin");
    String(w, title.fullName);
    w.Key("interfaceVersion");
    String(w, title.version);
    w.Key("endpoints");
    w.StartArray();
    EachEndpoint(api, [&](const HostApiEndpoint& e) { EndpointJson(w, e); });
    w.EndArray();
    w.Key("types");
    w.StartArray();
    Each(api.types, api.typeCount, [&](const HostApiType& t) { TypeJson(w, t); });
    w.EndArray();
    w.Key("events");
    w.StartArray();
    Each(api.events, api.eventCount, [&](const HostApiEvent& e) { EventJson(w, e); });
    w.EndArray();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// ---- OpenAPI ----------------------------------------------------------------------------------

namespace {

// Component names allow letters, digits, ".", "-" and "_".
std::string SchemaName(std::string_view name) {
    // Replaces each character that is not allowed with "_", so "Foo<int>" becomes "Foo_int_"; an
    // empty name becomes "_". Different names can end up equal, as "a b" and "a_b" do, so callers
    // that need unique keys check the result against a set.
    std::string out;
    for (char c : name) {
        // The cast matters: std::isalnum is undefined for negative values, which a plain char can
        // hold for bytes outside ASCII.
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')
                   ? c
                   : '_';
    }
    return out.empty() ? "_" : out;
}

// Turns a kind, element kind and type name into an OpenAPI schema. It writes into the document's
// own JSON writer at the current position, so the caller must just have written the key the schema
// belongs to. Both members are references and must outlive it.
class OpenApiWriter {
public:
    OpenApiWriter(Pretty& w, const std::set<std::string>& known) : w_(w), known_(known) {}

    // Writes one complete schema object. The description is added after the members of the type
    // and is left out when empty.
    void Schema(uint32_t kind, uint32_t element, const char* typeName,
                const std::string& description = {}) {
        w_.StartObject();
        Body(kind, element, typeName);
        if (!description.empty()) {
            w_.Key("description");
            String(w_, description);
        }
        w_.EndObject();
    }

private:
    void Reference(const char* typeName) {
        const std::string name = Text(typeName);
        // The lookup uses the type's raw name, while the link uses the cleaned one that Components
        // writes as key. Checking first avoids links that point to no schema.
        if (known_.count(name) != 0) {
            w_.Key("$ref");
            String(w_, "#/components/schemas/" + SchemaName(name));
        }
        // An unknown type: any value (an empty schema).
    }
    // The members of a schema object for one kind (the caller opens and closes the object).
    void Body(uint32_t kind, uint32_t element, const char* typeName) {
        // These two helpers add a key and its value to the object that is currently open.
        const auto type = [&](const char* name) {
            w_.Key("type");
            w_.String(name);
        };
        const auto format = [&](const char* name) {
            w_.Key("format");
            w_.String(name);
        };
        switch (static_cast<BindingTypeKind>(kind)) {
            case BindingTypeKind::Bool:
                type("boolean");
                break;
            case BindingTypeKind::Int8:
            case BindingTypeKind::Int16:
            case BindingTypeKind::Int32:
                type("integer");
                format("int32");
                break;
            case BindingTypeKind::UInt8:
            case BindingTypeKind::UInt16:
            case BindingTypeKind::UInt32:
            case BindingTypeKind::UInt64:
                type("integer");
                // Only the 64-bit kind gets a format. That the value is unsigned is expressed by
                // the minimum of 0 that all four kinds share.
                if (static_cast<BindingTypeKind>(kind) == BindingTypeKind::UInt64) {
                    format("int64");
                }
                w_.Key("minimum");
                w_.Int(0);
                break;
            case BindingTypeKind::Int64:
                type("integer");
                format("int64");
                break;
            case BindingTypeKind::Float:
                type("number");
                format("float");
                break;
            case BindingTypeKind::Double:
                type("number");
                format("double");
                break;
            case BindingTypeKind::String:
                type("string");
                break;
            case BindingTypeKind::Blob:
                type("string");
                // In OpenAPI the format "byte" stands for base64 text.
                format("byte");
                break;
            case BindingTypeKind::Vector:
                type("array");
                w_.Key("items");
                w_.StartObject();
                // The object for the items is opened here because Element, like Body, writes only
                // members. Element may write nothing at all, which leaves an empty schema that
                // accepts any value.
                Element(element, typeName);
                w_.EndObject();
                break;
            case BindingTypeKind::Map:
                type("object");
                w_.Key("additionalProperties");
                w_.StartObject();
                Element(element, typeName);
                w_.EndObject();
                break;
            case BindingTypeKind::Enum:
            case BindingTypeKind::Struct:
                Reference(typeName);
                break;
            default:  // object, callback, none: any value
                break;
        }
    }
    // Describes what a vector or map holds. An enum, a struct or an unset element kind with a type
    // name becomes a link; so element 0 with "Foo" links to Foo, if that type is known.
    void Element(uint32_t element, const char* typeName) {
        const auto kind = static_cast<BindingTypeKind>(element);
        if ((kind == BindingTypeKind::Enum || kind == BindingTypeKind::Struct || element == 0) &&
            *Text(typeName) != '\0') {
            Reference(typeName);
        } else {
            // A simple element is described by its kind alone. An element that is itself a vector
            // or map is passed on with element 0 and no type name, so what it contains is not
            // described further.
            Body(element, 0, "");
        }
    }

    Pretty& w_;
    const std::set<std::string>& known_;
};

// The operation key of a standard method ("delete" ... "put"), null for every other code.
const char* OpenApiMethod(uint32_t method) {
    // The result serves as the key of an operation inside a path item, where OpenAPI wants
    // lower-case method names.
    switch (HttpMethodFromHost(method)) {
        case HttpMethod::Delete:
            return "delete";
        case HttpMethod::Get:
            return "get";
        case HttpMethod::Head:
            return "head";
        case HttpMethod::Options:
            return "options";
        case HttpMethod::Patch:
            return "patch";
        case HttpMethod::Post:
            return "post";
        case HttpMethod::Put:
            return "put";
        default:
            return nullptr;
    }
}

// "{+name}" and "{#name}" written "{name}"; the names of the template's parameters.
std::string OpenApiPath(const std::string& path, std::set<std::string>& names) {
    // Copies the path while rewriting its templates: "/files/{+path}" gives "/files/{path}" and
    // adds "path" to `names`. The set is only added to, so the caller passes an empty one.
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '{') {
            const std::size_t close = path.find('}', i);
            // A brace that is not closed is no template: the rest is copied unchanged and adds no
            // name.
            if (close == std::string::npos) {
                out += path.substr(i);
                break;
            }
            std::string name = path.substr(i + 1, close - i - 1);
            if (!name.empty() && (name.front() == '+' || name.front() == '#')) {
                name.erase(0, 1);
            }
            names.insert(name);
            out += "{" + name + "}";
            // Jumps to the closing brace; the loop's own increment then steps over it.
            i = close;
        } else {
            out += path[i];
        }
    }
    return out;
}

// Endpoints grouped by their OpenAPI path, in order of first appearance, with the names of the
// path's template parameters.
struct PathGroups {
    // Needed beside the maps, which sort their keys and so lose the order in which the paths
    // appeared.
    std::vector<std::string> order;
    // The pointers lead into the interface description, which must therefore outlive the groups.
    std::map<std::string, std::vector<const HostApiEndpoint*>> endpoints;
    std::map<std::string, std::set<std::string>> names;
};

PathGroups GroupByPath(const HostApiInterface& api) {
    PathGroups groups;
    EachEndpoint(api, [&](const HostApiEndpoint& e) {
        std::set<std::string> names;
        // Grouping uses the rewritten path, so "/a/{id}" and "/a/{+id}" fall into one group.
        // OpenAPI allows a path to appear as a key only once.
        const std::string path = OpenApiPath(PathText(e), names);
        if (groups.endpoints.find(path) == groups.endpoints.end()) {
            groups.order.push_back(path);
        }
        groups.endpoints[path].push_back(&e);
        // Endpoints of one group have the same rewritten path and hence the same names, so
        // assigning again changes nothing.
        groups.names[path] = names;
    });
    return groups;
}

// A parameter of an operation and where it goes ("path", "query" or "header"); a template
// parameter that no parameter of the function declares has no record and its name as `in`.
struct ListedParameter {
    // Null marks a template parameter without a declaration; Parameters must test for it before
    // using the record.
    const HostApiParameter* parameter;
    std::string in;
};

// The OpenAPI document, written section by section: info, paths (one path item per path, one
// operation per method), components (the types' schemas and ErrorResponse).
class OpenApiDocument {
public:
    // Keeps references to both arguments, so they must outlive the object. The paths are grouped
    // during initialization, and the names of the types are gathered in the body.
    OpenApiDocument(const HostApiInterface& api, const PluginTitle& title)
        : api_(api), title_(title), groups_(GroupByPath(api)), w_(buffer_), schema_(w_, known_) {
        // Has to be finished before Write: endpoints come before types in the document, and
        // Reference drops the link to a name that is not yet in this set.
        Each(api.types, api.typeCount, [&](const HostApiType& t) { known_.insert(Text(t.name)); });
    }

    // Meant to run once per object, since neither the buffer nor the set of operation ids is
    // cleared afterwards.
    std::string Write() {
        w_.StartObject();
        w_.Key("openapi");
        w_.String("3.0.3");
        Info();
        Paths();
        Components();
        w_.EndObject();
        return std::string(buffer_.GetString(), buffer_.GetSize()) + "\n";
    }

private:
    void Info() {
        w_.Key("info");
        w_.StartObject();
        w_.Key("title");
        // OpenAPI requires a title, so a plugin without a full name is called "plugin".
        String(w_, title_.fullName.empty() ? std::string("plugin") : title_.fullName);
        w_.Key("version");
        String(w_, title_.version);
        w_.Key("description");
        w_.String("The API the plugin describes to its host: endpoints, types and events.");
        w_.EndObject();
        // `servers` is optional and is written only when the title carries a URL.
        if (!title_.serverUrl.empty()) {
            w_.Key("servers");
            w_.StartArray();
            w_.StartObject();
            w_.Key("url");
            String(w_, title_.serverUrl);
            w_.EndObject();
            w_.EndArray();
        }
    }

    void Paths() {
        w_.Key("paths");
        w_.StartObject();
        for (const std::string& path : groups_.order) {
            PathItem(path);
        }
        w_.EndObject();
    }

    void PathItem(const std::string& path) {
        String(w_, path);
        w_.StartObject();
        std::set<std::string> methodsUsed;
        // The path comes from `order`, and GroupByPath fills the map for each path it puts there,
        // so the subscript finds an existing entry and does not add one.
        for (const HostApiEndpoint* endpoint : groups_.endpoints[path]) {
            const HostApiEndpoint& e = *endpoint;
            std::string method = OpenApiMethod(e.method) ? OpenApiMethod(e.method) : "";
            std::string note;
            // OpenAPI has no operation for "any method", so such an endpoint is listed under post
            // and its description says that it accepts the others too.
            if (e.method == 0) {
                method = "post";
                note = " The endpoint accepts every method.";
            } else if (method.empty()) {
                // Methods without an OpenAPI key go under a name starting with "x-", the prefix
                // OpenAPI reserves for extensions.
                method = "x-" + std::string(Text(e.methodName));
            }
            // The first endpoint wins, since a repeated key would make the JSON object ambiguous.
            // With an any-method endpoint followed by a POST one on the same path, both map to
            // "post" and only the first is written.
            if (!methodsUsed.insert(method).second) {
                continue;  // one operation per method and path
            }
            Operation(path, e, method, note);
        }
        w_.EndObject();
    }

    void Operation(const std::string& path, const HostApiEndpoint& e, const std::string& method,
                   const std::string& note) {
        const HostApiFunction& f = e.function;
        String(w_, method);
        w_.StartObject();
        std::string id = SchemaName(Text(f.name));
        // Operation ids must be unique in the whole document, while functions may share a name.
        // Underscores are added until the id is new: three functions called Get become Get, Get_
        // and Get__.
        while (!operationIds_.insert(id).second) {
            id += "_";
        }
        w_.Key("operationId");
        String(w_, id);
        const std::string description = std::string(Text(f.description)) + note;
        if (!description.empty()) {
            w_.Key("description");
            String(w_, description);
        }
        const std::vector<std::string> tags = Tags(f.tags, f.tagCount);
        if (!tags.empty()) {
            w_.Key("tags");
            StringArray(w_, tags);
        }
        // Filled in by ListParameters through its reference parameter, so that call has to come
        // before the test for a request body. It stays null if no parameter is located in the
        // body.
        const HostApiParameter* body = nullptr;
        const std::vector<ListedParameter> listed = ListParameters(path, e, body);
        if (!listed.empty()) {
            Parameters(listed);
        }
        if (body != nullptr) {
            RequestBody(*body);
        }
        Responses(f);
        w_.EndObject();
    }

    // The operation's parameters in their locations; the first body parameter becomes the
    // request body (`body`), the argument-array ones and unnamed ones are left out, and every
    // template parameter is declared.
    std::vector<ListedParameter> ListParameters(const std::string& path, const HostApiEndpoint& e,
                                                const HostApiParameter*& body) {
        const HostApiFunction& f = e.function;
        // For "/a/{id}/{key}" with the parameters id (any location) and limit (query), the result
        // is id in path, limit in query, and then key as a template parameter without a record.
        const std::set<std::string>& templateNames = groups_.names[path];
        std::set<std::string> pathDeclared;
        std::vector<ListedParameter> listed;
        uint32_t index = 0;
        Each(f.parameters, f.parameterCount, [&](const HostApiParameter& p) {
            // The index advances here, before the early returns below; otherwise a skipped
            // parameter would shift the locations of those after it.
            const uint32_t location = LocationOf(e, index++);
            const std::string name = Text(p.name);
            if (location == kBodyLocation) {
                if (body == nullptr) {
                    body = &p;
                }
                return;
            }
            if (location == kArgumentsOnlyLocation || name.empty()) {
                return;  // the argument records only
            }
            // Query is the fallback for what is neither a header nor named in the template. That
            // includes a parameter located in the path whose name the template lacks, since
            // OpenAPI ties path parameters to names in the path.
            std::string in = location == kHeaderLocation ? "header" : "query";
            if (templateNames.count(name) != 0 &&
                (location == kPathLocation || location == kAnyLocation)) {
                in = "path";
                pathDeclared.insert(name);
            }
            listed.push_back({&p, in});
        });
        // OpenAPI wants each template name declared as a path parameter. Names not matched above
        // are added here, including one that is declared only as a header or query parameter.
        for (const std::string& name : templateNames) {
            if (pathDeclared.count(name) == 0) {
                listed.push_back({nullptr, name});
            }
        }
        return listed;
    }

    void Parameters(const std::vector<ListedParameter>& listed) {
        w_.Key("parameters");
        w_.StartArray();
        for (const auto& [p, in] : listed) {
            w_.StartObject();
            w_.Key("name");
            if (p == nullptr) {
                // Without a record, `in` holds the parameter's name and not its location. The
                // location is then path by definition, and with no declared type the schema is a
                // plain string.
                String(w_, in);
                w_.Key("in");
                w_.String("path");
                w_.Key("required");
                w_.Bool(true);
                w_.Key("schema");
                w_.StartObject();
                w_.Key("type");
                w_.String("string");
                w_.EndObject();
            } else {
                w_.String(Text(p->name));
                w_.Key("in");
                String(w_, in);
                w_.Key("required");
                // OpenAPI demands `required: true` for path parameters, so this overrides the
                // record's optional mark.
                w_.Bool(in == "path" || p->optional == 0);
                if (*Text(p->description) != '\0') {
                    w_.Key("description");
                    w_.String(p->description);
                }
                w_.Key("schema");
                // The description is not passed on, because it has already been written on the
                // parameter itself.
                schema_.Schema(p->kind, p->elementKind, p->typeName);
            }
            w_.EndObject();
        }
        w_.EndArray();
    }

    // {"application/json": {"schema": ...}} as the value of the key "content".
    void JsonContent(uint32_t kind, uint32_t element, const char* typeName) {
        w_.Key("content");
        w_.StartObject();
        w_.Key("application/json");
        w_.StartObject();
        w_.Key("schema");
        schema_.Schema(kind, element, typeName);
        w_.EndObject();
        w_.EndObject();
    }

    // Called at most once per operation, with the first body parameter; its type becomes the
    // schema of the whole JSON body.
    void RequestBody(const HostApiParameter& body) {
        w_.Key("requestBody");
        w_.StartObject();
        w_.Key("required");
        w_.Bool(body.optional == 0);
        JsonContent(body.kind, body.elementKind, body.typeName);
        w_.EndObject();
    }

    void Responses(const HostApiFunction& f) {
        w_.Key("responses");
        w_.StartObject();
        w_.Key("200");
        w_.StartObject();
        w_.Key("description");
        w_.String("The function's result.");
        // A function that returns nothing still gets its 200 answer, but without `content`.
        if (f.returnKind != 0) {
            JsonContent(f.returnKind, f.returnElementKind, f.returnTypeName);
        }
        w_.EndObject();
        // In OpenAPI, "default" covers the status codes not listed separately, here those other
        // than 200.
        w_.Key("default");
        w_.StartObject();
        w_.Key("description");
        w_.String("An error answer: the status code and the error text.");
        w_.Key("content");
        w_.StartObject();
        w_.Key("application/json");
        w_.StartObject();
        w_.Key("schema");
        w_.StartObject();
        w_.Key("$ref");
        // This link is written for each operation without a lookup, so Components must provide a
        // schema of exactly this name.
        w_.String("#/components/schemas/ErrorResponse");
        w_.EndObject();
        w_.EndObject();
        w_.EndObject();
        w_.EndObject();
        w_.EndObject();
    }

    void Components() {
        w_.Key("components");
        w_.StartObject();
        w_.Key("schemas");
        w_.StartObject();
        // Holds cleaned names, because these are the keys that must not repeat. Of two types whose
        // names clean to the same key, the first is written.
        std::set<std::string> written;
        Each(api_.types, api_.typeCount, [&](const HostApiType& t) {
            if (written.insert(SchemaName(Text(t.name))).second) {
                TypeSchema(t);
            }
        });
        // Comes after the types, so that a plugin type called ErrorResponse takes precedence and
        // the built-in schema is added only when the name is still free.
        if (written.insert("ErrorResponse").second) {
            ErrorResponseSchema();
        }
        w_.EndObject();
        w_.EndObject();
    }

    void TypeSchema(const HostApiType& t) {
        // Must be cleaned in the same way as in OpenApiWriter::Reference, or the links would miss
        // their schemas.
        String(w_, SchemaName(Text(t.name)));
        w_.StartObject();
        if (*Text(t.description) != '\0') {
            w_.Key("description");
            w_.String(t.description);
        }
        if (IsEnum(t)) {
            // Enums are described as strings restricted to the names of their values; the numbers
            // do not appear in this format.
            w_.Key("type");
            w_.String("string");
            w_.Key("enum");
            w_.StartArray();
            Each(t.enumValues, t.count,
                 [&](const HostApiEnumValue& v) { w_.String(Text(v.name)); });
            w_.EndArray();
        } else {
            StructProperties(t);
        }
        w_.EndObject();
    }

    // A field flagged Required (bit 2 of the field's flags) is listed as required.
    void StructProperties(const HostApiType& t) {
        w_.Key("type");
        w_.String("object");
        w_.Key("properties");
        w_.StartObject();
        // Collected during the walk because `required` is a list beside `properties` and can be
        // written only after that object is closed.
        std::vector<std::string> required;
        Each(t.fields, t.count, [&](const HostApiField& field) {
            w_.String(Text(field.name));
            schema_.Schema(field.kind, field.elementKind, field.typeName, Text(field.description));
            // Tests that one bit and ignores the others: flags of 3 give 2, so the field is
            // required, while flags of 4 give 0.
            if (field.flags & 2u) {
                required.emplace_back(Text(field.name));
            }
        });
        w_.EndObject();
        // An empty `required` list is not valid in OpenAPI 3.0, so the key is left out instead.
        if (!required.empty()) {
            w_.Key("required");
            StringArray(w_, required);
        }
    }

    void ErrorResponseSchema() {
        w_.Key("ErrorResponse");
        w_.StartObject();
        w_.Key("description");
        w_.String(
            "What an endpoint answers when it fails: the HTTP status code and the error text.");
        w_.Key("type");
        w_.String("object");
        w_.Key("properties");
        w_.StartObject();
        w_.Key("status");
        w_.StartObject();
        w_.Key("type");
        w_.String("integer");
        w_.EndObject();
        w_.Key("error");
        w_.StartObject();
        w_.Key("type");
        w_.String("string");
        w_.EndObject();
        w_.EndObject();
        // Only the error text is guaranteed to a client; `status` is described but may be absent.
        w_.Key("required");
        w_.StartArray();
        w_.String("error");
        w_.EndArray();
        w_.EndObject();
    }

    const HostApiInterface& api_;
    const PluginTitle& title_;
    // Members are initialized in the order they are declared. The writer takes the buffer, and the
    // schema writer takes the writer and the known names, so each must stay below what it refers
    // to.
    PathGroups groups_;
    std::set<std::string> known_;
    // Shared by the operations of all paths, since the ids must not repeat anywhere in the
    // document.
    std::set<std::string> operationIds_;
    rapidjson::StringBuffer buffer_;
    Pretty w_;
    OpenApiWriter schema_;
};

}  // namespace

// Builds a fresh document for each call, so no ids or output carry over; the temporary lives until
// the string has been returned.
std::string DescribeOpenApi(const HostApiInterface& api, const PluginTitle& title) {
    return OpenApiDocument(api, title).Write();
}

}  // namespace Brox::GuxHost
