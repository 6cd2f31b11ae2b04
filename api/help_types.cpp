/*
 * Describes the help format enumeration and eight help records to a registry, one chained
 * statement per type. The records build on each other: type identifiers sit inside arguments,
 * functions, fields and events, and the API record gathers functions, types and events. Each
 * record is registered after those its fields refer to, and builtin_types_test.cpp checks this
 * order along with the names, texts and tags.
 */
#include "api/help_types.h"

#include "api/builtin_texts.h"
#include "api/registry.h"

namespace Brox {

// Fields are added without a description, so theirs stay empty; only the types and the two
// enumerators carry texts.
void RegisterHelpTypes(BindingRegistry& registry) {
    using namespace BindingHelpProvider;
    using BuiltinTexts::kBuiltinTag;
    using BuiltinTexts::kHelpTag;

    // Full and Epytext can be written bare because HelpFormat is an unscoped enumeration and the
    // using-directive above opens its namespace.
    registry.RegisterEnum<HelpFormat>("BindingHelpFormat")
        .AddValue("Full", Full, "Native help format")
        .AddValue("Epytext", Epytext, "Python epytext format")
        .SetDescription("Help format for binding functions and types.")
        .AddTags({kBuiltinTag, kHelpTag});

    registry.RegisterStruct<FullTypeIdentifier>("BindingFullTypeIdentifier")
        .AddField(&FullTypeIdentifier::type, "type")
        .AddField(&FullTypeIdentifier::elementType, "elementType")
        .SetDescription("Describes the type of a value.")
        .AddTags({kBuiltinTag, kHelpTag});

    // The type field is itself a record, registered as a Struct that refers to
    // BindingFullTypeIdentifier.
    registry.RegisterStruct<FullArgumentHelp>("BindingFullArgumentHelp")
        .AddField(&FullArgumentHelp::name, "name")
        .AddField(&FullArgumentHelp::description, "description")
        .AddField(&FullArgumentHelp::type, "type")
        .AddField(&FullArgumentHelp::optional, "optional")
        .SetDescription("Describes a function parameter.")
        .AddTags({kBuiltinTag, kHelpTag});

    // Note the mix of kinds: arguments is a vector of records, returns a single record, threadSafe
    // a Bool, but async a String.
    registry.RegisterStruct<FullFunctionHelp>("BindingFullFunctionHelp")
        .AddField(&FullFunctionHelp::name, "name")
        .AddField(&FullFunctionHelp::nameSpace, "nameSpace")
        .AddField(&FullFunctionHelp::arguments, "arguments")
        .AddField(&FullFunctionHelp::returns, "returns")
        .AddField(&FullFunctionHelp::description, "description")
        .AddField(&FullFunctionHelp::help, "help")
        .AddField(&FullFunctionHelp::threadSafe, "threadSafe")
        .AddField(&FullFunctionHelp::async, "async")
        .AddField(&FullFunctionHelp::tags, "tags")
        .SetDescription("Describes a function.")
        .AddTags({kBuiltinTag, kHelpTag});

    registry.RegisterStruct<FullEnumValueHelp>("BindingFullEnumValueHelp")
        .AddField(&FullEnumValueHelp::name, "name")
        .AddField(&FullEnumValueHelp::description, "description")
        .AddField(&FullEnumValueHelp::value, "value")
        .SetDescription("Describes an enumerator.")
        .AddTags({kBuiltinTag, kHelpTag});

    // The offset field is data about the member being described, a 32-bit number, and has nothing
    // to do with this record's own layout.
    registry.RegisterStruct<FullFieldHelp>("BindingFullFieldHelp")
        .AddField(&FullFieldHelp::name, "name")
        .AddField(&FullFieldHelp::description, "description")
        .AddField(&FullFieldHelp::offset, "offset")
        .AddField(&FullFieldHelp::type, "type")
        .AddField(&FullFieldHelp::optional, "optional")
        .SetDescription("Describes a member of a struct.")
        .AddTags({kBuiltinTag, kHelpTag});

    // One record serves both structures and enumerations, with fields for the former and values
    // for the latter, so both element records are registered before it.
    registry.RegisterStruct<FullTypeHelp>("BindingFullTypeHelp")
        .AddField(&FullTypeHelp::name, "name")
        .AddField(&FullTypeHelp::nameSpace, "nameSpace")
        .AddField(&FullTypeHelp::size, "size")
        .AddField(&FullTypeHelp::description, "description")
        .AddField(&FullTypeHelp::tags, "tags")
        .AddField(&FullTypeHelp::fields, "fields")
        .AddField(&FullTypeHelp::values, "values")
        .SetDescription("Describes a struct or enum type.")
        .AddTags({kBuiltinTag, kHelpTag});

    registry.RegisterStruct<FullEventHelp>("BindingFullEventHelp")
        .AddField(&FullEventHelp::name, "name")
        .AddField(&FullEventHelp::nameSpace, "nameSpace")
        .AddField(&FullEventHelp::type, "type")
        .AddField(&FullEventHelp::description, "description")
        .AddField(&FullEventHelp::tags, "tags")
        .SetDescription("Describes an event.")
        .AddTags({kBuiltinTag, kHelpTag});

    // Comes last because its three vectors hold the function, type and event records registered
    // above.
    registry.RegisterStruct<FullApiHelp>("BindingFullApiHelp")
        .AddField(&FullApiHelp::functions, "functions")
        .AddField(&FullApiHelp::types, "types")
        .AddField(&FullApiHelp::events, "events")
        .SetDescription("Describes the exposed native API.")
        .AddTags({kBuiltinTag, kHelpTag});
}

}  // namespace Brox
