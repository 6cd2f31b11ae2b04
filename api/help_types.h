// The built-in help types: records that describe an API in a structured way (a function with
// its parameters and return type, a structure or enumeration with its fields or values, an
// event, the whole API), and the operation that registers them. They are tagged "$builtin" and
// "help" and reach the host like any other registered type; nothing in the system fills them.
//
//   "BindingHelpFormat"           enumeration, 32-bit: Full 1, Epytext 2
//   "BindingFullTypeIdentifier"   type, elementType
//   "BindingFullArgumentHelp"     name, description, type, optional
//   "BindingFullFunctionHelp"     name, nameSpace, arguments, returns, description, help,
//                                 threadSafe, async, tags
//   "BindingFullEnumValueHelp"    name, description, value
//   "BindingFullFieldHelp"        name, description, offset, type, optional
//   "BindingFullTypeHelp"         name, nameSpace, size, description, tags, fields, values
//   "BindingFullEventHelp"        name, nameSpace, type, description, tags
//   "BindingFullApiHelp"          functions, types, events
//
// Plain records; their registered sizes and offsets are those of these native records.
// Threading: registration runs on the registering thread (see api/registry.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Brox {

class BindingRegistry;

namespace BindingHelpProvider {

// Help format for binding functions and types.
enum HelpFormat : std::int32_t {
    Full = 1,     // Native help format
    Epytext = 2,  // Python epytext format
};

// Describes the type of a value.
struct FullTypeIdentifier {
    std::string type;
    std::string elementType;
};

// Describes a function parameter.
struct FullArgumentHelp {
    std::string name;
    std::string description;
    FullTypeIdentifier type;
    bool optional = false;
};

// Describes a function.
struct FullFunctionHelp {
    std::string name;
    std::string nameSpace;
    std::vector<FullArgumentHelp> arguments;
    FullTypeIdentifier returns;
    std::string description;
    std::string help;
    bool threadSafe = false;
    std::string async;
    std::vector<std::string> tags;
};

// Describes an enumerator.
struct FullEnumValueHelp {
    std::string name;
    std::string description;
    std::int32_t value = 0;
};

// Describes a member of a struct.
struct FullFieldHelp {
    std::string name;
    std::string description;
    std::uint32_t offset = 0;
    FullTypeIdentifier type;
    bool optional = false;
};

// Describes a struct or enum type.
struct FullTypeHelp {
    std::string name;
    std::string nameSpace;
    std::uint32_t size = 0;
    std::string description;
    std::vector<std::string> tags;
    std::vector<FullFieldHelp> fields;
    std::vector<FullEnumValueHelp> values;
};

// Describes an event.
struct FullEventHelp {
    std::string name;
    std::string nameSpace;
    FullTypeIdentifier type;
    std::string description;
    std::vector<std::string> tags;
};

// Describes the exposed native API.
struct FullApiHelp {
    std::vector<FullFunctionHelp> functions;
    std::vector<FullTypeHelp> types;
    std::vector<FullEventHelp> events;
};

}  // namespace BindingHelpProvider

// Registers the nine help types above, in the order listed, each with its fields (or values),
// its description and the tags "$builtin" and "help"; a type whose name is registered already
// is skipped as a whole. Called first by RegisterBuiltins.
void RegisterHelpTypes(BindingRegistry& registry);

}  // namespace Brox
