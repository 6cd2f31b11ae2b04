#include "tools/gux-host/describe.h"

#include <cctype>
#include <map>
#include <set>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "binding/type_identity.h"
#include "remoting/http_method.h"

namespace Brox::GuxHost {

namespace {

using Pretty = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

const char* Text(const char* text) {
    return text != nullptr ? text : "";
}

// Walks a linked array, at most `count` records.
template <typename Record, typename Visit>
void Each(const Record* first, uint32_t count, Visit visit) {
    const Record* record = first;
    for (uint32_t i = 0; record != nullptr && i < count; ++i) {
        visit(*record);
        record = record->next;
    }
}
template <typename Visit>
void EachEndpoint(const HostApiInterface& api, Visit visit) {
    const HostApiEndpoint* endpoint = api.endpoints;
    for (uint32_t i = 0; endpoint != nullptr && i < api.endpointCount; ++i) {
        visit(*endpoint);
        endpoint = reinterpret_cast<const HostApiEndpoint*>(endpoint->function.next);
    }
}

std::vector<std::string> Tags(const char* const* tags, uint32_t count) {
    std::vector<std::string> list;
    for (uint32_t i = 0; tags != nullptr && i < count; ++i)
        list.emplace_back(Text(tags[i]));
    return list;
}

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
            return name.empty() ? "none" : name;
    }
}

const char* LocationName(uint32_t location) {
    switch (location) {
        case 1:
            return "query";
        case 2:
            return "path";
        case 3:
            return "arguments";
        case 4:
            return "header";
        case 5:
            return "body";
        default:
            return "any";
    }
}

std::string MethodText(const HostApiEndpoint& endpoint) {
    if (endpoint.method == 0)
        return "ANY";
    if (endpoint.method == static_cast<uint32_t>(HttpMethod::Other))
        return Text(endpoint.methodName);
    return HttpMethodName(HttpMethodFromHost(endpoint.method));
}

std::string PathText(const HostApiEndpoint& endpoint) {
    const std::string path = Text(endpoint.pathTemplate);
    if (!path.empty())
        return path;
    const std::string name = Text(endpoint.function.name);
    return name.empty() || name.front() == '/' ? name : "/" + name;
}

// The location of parameter `index`.
uint32_t LocationOf(const HostApiEndpoint& endpoint, uint32_t index) {
    const HostApiLocation* location = endpoint.locations;
    for (uint32_t i = 0; location != nullptr && i < index; ++i)
        location = location->next;
    return location != nullptr ? location->location : 0;
}

bool IsEnum(const HostApiType& type) {
    return type.fields == nullptr && type.enumValues != nullptr;
}

void String(Pretty& w, const std::string& text) {
    w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

void StringArray(Pretty& w, const std::vector<std::string>& items) {
    w.StartArray();
    for (const std::string& item : items)
        String(w, item);
    w.EndArray();
}

}  // namespace

// ---- text -------------------------------------------------------------------------------------

std::string DescribeText(const HostApiInterface& api, const PluginTitle& title) {
    std::string out = title.fullName + " (plugin interface " + title.version + ")\n";
    const auto tags = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& tag : list)
            text += (text.empty() ? "" : ", ") + tag;
        return text;
    };
    out += "\nEndpoints (" + std::to_string(api.endpointCount) + "):\n";
    EachEndpoint(api, [&](const HostApiEndpoint& e) {
        const HostApiFunction& f = e.function;
        out += "  " + MethodText(e) + " " + PathText(e) + "  " + Text(f.name) + " -> " +
               KindText(f.returnKind, f.returnElementKind, f.returnTypeName) + "\n";
        if (*Text(f.description) != '\0')
            out += "      " + std::string(Text(f.description)) + "\n";
        uint32_t index = 0;
        Each(f.parameters, f.parameterCount, [&](const HostApiParameter& p) {
            out += "      parameter " + std::string(Text(p.name)) + ": " +
                   KindText(p.kind, p.elementKind, p.typeName) + " in " +
                   LocationName(LocationOf(e, index)) + (p.optional ? ", optional" : "") +
                   (*Text(p.description) ? " (" + std::string(p.description) + ")" : "") + "\n";
            ++index;
        });
        const std::vector<std::string> list = Tags(f.tags, f.tagCount);
        if (!list.empty())
            out += "      tags: " + tags(list) + "\n";
    });
    out += "\nTypes (" + std::to_string(api.typeCount) + "):\n";
    Each(api.types, api.typeCount, [&](const HostApiType& t) {
        const bool isEnum = IsEnum(t);
        out += std::string("  ") + (isEnum ? "enum " : "struct ") + Text(t.name) + " (" +
               std::to_string(t.nativeSize) + " bytes)";
        const std::vector<std::string> list = Tags(t.tags, t.tagCount);
        if (!list.empty())
            out += " [" + tags(list) + "]";
        out += "\n";
        if (*Text(t.description) != '\0')
            out += "      " + std::string(t.description) + "\n";
        if (isEnum) {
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
        if (!list.empty())
            out += " [" + tags(list) + "]";
        out += "\n";
        if (*Text(e.description) != '\0')
            out += "      " + std::string(e.description) + "\n";
    });
    return out;
}

// ---- JSON -------------------------------------------------------------------------------------

namespace {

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

}  // namespace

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
    EachEndpoint(api, [&](const HostApiEndpoint& e) {
        const HostApiFunction& f = e.function;
        w.StartObject();
        w.Key("name");
        w.String(Text(f.name));
        w.Key("method");
        String(w, MethodText(e));
        w.Key("path");
        w.String(Text(e.pathTemplate));
        w.Key("nameSpace");
        w.String(Text(f.nameSpace));
        w.Key("description");
        w.String(Text(f.description));
        w.Key("help");
        w.String(Text(f.help));
        w.Key("threadSafe");
        w.Bool(f.threadSafe != 0);
        if (*Text(f.asyncTypeName) != '\0') {
            w.Key("async");
            w.String(f.asyncTypeName);
        }
        w.Key("flags");
        w.Uint(e.flags);
        w.Key("returns");
        w.StartObject();
        KindJson(w, f.returnKind, f.returnElementKind, f.returnTypeName);
        w.EndObject();
        w.Key("parameters");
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
        w.Key("tags");
        StringArray(w, Tags(f.tags, f.tagCount));
        w.EndObject();
    });
    w.EndArray();
    w.Key("types");
    w.StartArray();
    Each(api.types, api.typeCount, [&](const HostApiType& t) {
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
        } else {
            w.Key("fields");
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
        w.EndObject();
    });
    w.EndArray();
    w.Key("events");
    w.StartArray();
    Each(api.events, api.eventCount, [&](const HostApiEvent& e) {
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
    });
    w.EndArray();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// ---- OpenAPI ----------------------------------------------------------------------------------

namespace {

// Component names allow letters, digits, ".", "-" and "_".
std::string SchemaName(std::string_view name) {
    std::string out;
    for (char c : name)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')
                   ? c
                   : '_';
    return out.empty() ? "_" : out;
}

class OpenApiWriter {
public:
    OpenApiWriter(Pretty& w, const std::set<std::string>& known) : w_(w), known_(known) {}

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
        if (known_.count(name) != 0) {
            w_.Key("$ref");
            String(w_, "#/components/schemas/" + SchemaName(name));
        }
        // An unknown type: any value (an empty schema).
    }
    // The members of a schema object for one kind (the caller opens and closes the object).
    void Body(uint32_t kind, uint32_t element, const char* typeName) {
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
                if (static_cast<BindingTypeKind>(kind) == BindingTypeKind::UInt64)
                    format("int64");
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
                format("byte");
                break;
            case BindingTypeKind::Vector:
                type("array");
                w_.Key("items");
                w_.StartObject();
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
    void Element(uint32_t element, const char* typeName) {
        const auto kind = static_cast<BindingTypeKind>(element);
        if ((kind == BindingTypeKind::Enum || kind == BindingTypeKind::Struct || element == 0) &&
            *Text(typeName) != '\0')
            Reference(typeName);
        else
            Body(element, 0, "");
    }

    Pretty& w_;
    const std::set<std::string>& known_;
};

const char* OpenApiMethod(uint32_t method) {
    switch (method) {
        case 1:
            return "delete";
        case 2:
            return "get";
        case 3:
            return "head";
        case 4:
            return "options";
        case 5:
            return "patch";
        case 6:
            return "post";
        case 7:
            return "put";
        default:
            return nullptr;
    }
}

// "{+name}" and "{#name}" written "{name}"; the names of the template's parameters.
std::string OpenApiPath(const std::string& path, std::set<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '{') {
            const std::size_t close = path.find('}', i);
            if (close == std::string::npos) {
                out += path.substr(i);
                break;
            }
            std::string name = path.substr(i + 1, close - i - 1);
            if (!name.empty() && (name.front() == '+' || name.front() == '#'))
                name.erase(0, 1);
            names.insert(name);
            out += "{" + name + "}";
            i = close;
        } else {
            out += path[i];
        }
    }
    return out;
}

}  // namespace

std::string DescribeOpenApi(const HostApiInterface& api, const PluginTitle& title) {
    std::set<std::string> known;
    Each(api.types, api.typeCount, [&](const HostApiType& t) { known.insert(Text(t.name)); });

    // Endpoints grouped by their path, in order of first appearance.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const HostApiEndpoint*>> byPath;
    std::map<std::string, std::set<std::string>> pathNames;
    EachEndpoint(api, [&](const HostApiEndpoint& e) {
        std::set<std::string> names;
        const std::string path = OpenApiPath(PathText(e), names);
        if (byPath.find(path) == byPath.end())
            order.push_back(path);
        byPath[path].push_back(&e);
        pathNames[path] = names;
    });

    rapidjson::StringBuffer buffer;
    Pretty w(buffer);
    OpenApiWriter schema(w, known);
    w.StartObject();
    w.Key("openapi");
    w.String("3.0.3");
    w.Key("info");
    w.StartObject();
    w.Key("title");
    String(w, title.fullName.empty() ? std::string("plugin") : title.fullName);
    w.Key("version");
    String(w, title.version);
    w.Key("description");
    w.String("The API the plugin describes to its host: endpoints, types and events.");
    w.EndObject();
    if (!title.serverUrl.empty()) {
        w.Key("servers");
        w.StartArray();
        w.StartObject();
        w.Key("url");
        String(w, title.serverUrl);
        w.EndObject();
        w.EndArray();
    }
    w.Key("paths");
    w.StartObject();
    std::set<std::string> operationIds;
    for (const std::string& path : order) {
        String(w, path);
        w.StartObject();
        std::set<std::string> methodsUsed;
        for (const HostApiEndpoint* endpoint : byPath[path]) {
            const HostApiEndpoint& e = *endpoint;
            const HostApiFunction& f = e.function;
            std::string method = OpenApiMethod(e.method) ? OpenApiMethod(e.method) : "";
            std::string note;
            if (e.method == 0) {
                method = "post";
                note = " The endpoint accepts every method.";
            } else if (method.empty()) {
                method = "x-" + std::string(Text(e.methodName));
            }
            if (!methodsUsed.insert(method).second)
                continue;  // one operation per method and path
            String(w, method);
            w.StartObject();
            std::string id = SchemaName(Text(f.name));
            while (!operationIds.insert(id).second)
                id += "_";
            w.Key("operationId");
            String(w, id);
            const std::string description = std::string(Text(f.description)) + note;
            if (!description.empty()) {
                w.Key("description");
                String(w, description);
            }
            const std::vector<std::string> tags = Tags(f.tags, f.tagCount);
            if (!tags.empty()) {
                w.Key("tags");
                StringArray(w, tags);
            }
            // Parameters; a body parameter becomes the request body.
            const HostApiParameter* body = nullptr;
            std::set<std::string> pathDeclared;
            std::vector<std::pair<const HostApiParameter*, std::string>> listed;
            uint32_t index = 0;
            Each(f.parameters, f.parameterCount, [&](const HostApiParameter& p) {
                const uint32_t location = LocationOf(e, index++);
                const std::string name = Text(p.name);
                if (location == 5) {
                    if (body == nullptr)
                        body = &p;
                    return;
                }
                if (location == 3 || name.empty())
                    return;  // the argument records only
                std::string in = location == 4 ? "header" : "query";
                if (pathNames[path].count(name) != 0 && (location == 2 || location == 0)) {
                    in = "path";
                    pathDeclared.insert(name);
                }
                listed.emplace_back(&p, in);
            });
            // Every template parameter must be declared.
            for (const std::string& name : pathNames[path]) {
                if (pathDeclared.count(name) == 0)
                    listed.emplace_back(nullptr, name);
            }
            if (!listed.empty()) {
                w.Key("parameters");
                w.StartArray();
                for (const auto& [p, in] : listed) {
                    w.StartObject();
                    w.Key("name");
                    if (p == nullptr) {
                        String(w, in);
                        w.Key("in");
                        w.String("path");
                        w.Key("required");
                        w.Bool(true);
                        w.Key("schema");
                        w.StartObject();
                        w.Key("type");
                        w.String("string");
                        w.EndObject();
                    } else {
                        w.String(Text(p->name));
                        w.Key("in");
                        String(w, in);
                        w.Key("required");
                        w.Bool(in == "path" || p->optional == 0);
                        if (*Text(p->description) != '\0') {
                            w.Key("description");
                            w.String(p->description);
                        }
                        w.Key("schema");
                        schema.Schema(p->kind, p->elementKind, p->typeName);
                    }
                    w.EndObject();
                }
                w.EndArray();
            }
            if (body != nullptr) {
                w.Key("requestBody");
                w.StartObject();
                w.Key("required");
                w.Bool(body->optional == 0);
                w.Key("content");
                w.StartObject();
                w.Key("application/json");
                w.StartObject();
                w.Key("schema");
                schema.Schema(body->kind, body->elementKind, body->typeName);
                w.EndObject();
                w.EndObject();
                w.EndObject();
            }
            w.Key("responses");
            w.StartObject();
            w.Key("200");
            w.StartObject();
            w.Key("description");
            w.String("The function's result.");
            if (f.returnKind != 0) {
                w.Key("content");
                w.StartObject();
                w.Key("application/json");
                w.StartObject();
                w.Key("schema");
                schema.Schema(f.returnKind, f.returnElementKind, f.returnTypeName);
                w.EndObject();
                w.EndObject();
            }
            w.EndObject();
            w.Key("default");
            w.StartObject();
            w.Key("description");
            w.String("An error answer: the status code and the error text.");
            w.Key("content");
            w.StartObject();
            w.Key("application/json");
            w.StartObject();
            w.Key("schema");
            w.StartObject();
            w.Key("$ref");
            w.String("#/components/schemas/ErrorResponse");
            w.EndObject();
            w.EndObject();
            w.EndObject();
            w.EndObject();
            w.EndObject();
            w.EndObject();
        }
        w.EndObject();
    }
    w.EndObject();

    w.Key("components");
    w.StartObject();
    w.Key("schemas");
    w.StartObject();
    std::set<std::string> written;
    Each(api.types, api.typeCount, [&](const HostApiType& t) {
        const std::string name = SchemaName(Text(t.name));
        if (!written.insert(name).second)
            return;
        String(w, name);
        w.StartObject();
        if (*Text(t.description) != '\0') {
            w.Key("description");
            w.String(t.description);
        }
        if (IsEnum(t)) {
            w.Key("type");
            w.String("string");
            w.Key("enum");
            w.StartArray();
            Each(t.enumValues, t.count, [&](const HostApiEnumValue& v) { w.String(Text(v.name)); });
            w.EndArray();
        } else {
            w.Key("type");
            w.String("object");
            w.Key("properties");
            w.StartObject();
            std::vector<std::string> required;
            Each(t.fields, t.count, [&](const HostApiField& field) {
                w.String(Text(field.name));
                schema.Schema(field.kind, field.elementKind, field.typeName,
                              Text(field.description));
                if (field.flags & 2u)
                    required.emplace_back(Text(field.name));
            });
            w.EndObject();
            if (!required.empty()) {
                w.Key("required");
                StringArray(w, required);
            }
        }
        w.EndObject();
    });
    if (written.insert("ErrorResponse").second) {
        w.Key("ErrorResponse");
        w.StartObject();
        w.Key("description");
        w.String(
            "What an endpoint answers when it fails: the HTTP status code and the error text.");
        w.Key("type");
        w.String("object");
        w.Key("properties");
        w.StartObject();
        w.Key("status");
        w.StartObject();
        w.Key("type");
        w.String("integer");
        w.EndObject();
        w.Key("error");
        w.StartObject();
        w.Key("type");
        w.String("string");
        w.EndObject();
        w.EndObject();
        w.Key("required");
        w.StartArray();
        w.String("error");
        w.EndArray();
        w.EndObject();
    }
    w.EndObject();
    w.EndObject();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace Brox::GuxHost
