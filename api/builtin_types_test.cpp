#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "api/async_types.h"
#include "api/help_types.h"
#include "api/registry.h"
#include "binding/binding_result.h"
#include "binding/record_conversion.h"

// offsetof on records with library members is the independent measure of member offsets here.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace Brox {
namespace {

using K = BindingTypeKind;
using namespace BindingHelpProvider;

// One expected field of a structure; rows stand in the order of the AddField calls, because the
// test pairs them with the descriptor's fields by index.
struct FieldRow {
    const char* name;
    std::size_t offset;
    K kind;
    // None unless kind is Vector; tags, for example, is Vector with element kind String.
    K elementKind;
    // For a Struct field this names the field's own type, for a Vector of Struct the element type.
    // Strings, numbers, objects and vectors of strings or objects have no descriptor, so their
    // rows hold null.
    const char* typeName;  // name of the descriptor in the identifier, or null
    const char* description;
};

// One expected enumerator.
struct ValueRow {
    // The order matters because rows are matched by position while iterating the descriptor's
    // values: Epytext (2) comes before Full (1) although Full is registered first.
    const char* name;  // in name order
    std::int32_t number;
    const char* description;
};

// One expected type. An enumeration row leaves fields empty and a structure row leaves values
// empty, and the size checks then prove that the descriptor has none of the other sort.
struct TypeRow {
    const char* name;
    bool isEnum;
    // Taken with sizeof, so it follows the platform's library types; only BindingAsyncState writes
    // 4 outright, the size of its std::int32_t underlying type.
    std::size_t nativeSize;
    const char* description;
    std::vector<std::string> tags;
    std::vector<FieldRow> fields;
    std::vector<ValueRow> values;
};

// The three tag lists in use. They are compared as whole vectors, so "$builtin" has to stay first,
// as in the AddTags calls.
const std::vector<std::string> kHelp = {"$builtin", "help"};
const std::vector<std::string> kAsync = {"$builtin", "async"};
const std::vector<std::string> kBuiltin = {"$builtin"};

// Every built-in type as registered, in registration order.
std::vector<TypeRow> ExpectedTypes() {
    // Nine help rows come first and six asynchronous and event rows follow, matching the order in
    // which RegisterBuiltins runs the two registration functions. A new built-in type needs a row
    // at the same position. The help fields expect an empty description because their AddField
    // calls pass none, while the event fields expect the text given at registration.
    return {
        {"BindingHelpFormat",
         true,
         sizeof(HelpFormat),
         "Help format for binding functions and types.",
         kHelp,
         {},
         {{"Epytext", 2, "Python epytext format"}, {"Full", 1, "Native help format"}}},
        {"BindingFullTypeIdentifier",
         false,
         sizeof(FullTypeIdentifier),
         "Describes the type of a value.",
         kHelp,
         {{"type", offsetof(FullTypeIdentifier, type), K::String, K::None, nullptr, ""},
          {"elementType", offsetof(FullTypeIdentifier, elementType), K::String, K::None, nullptr,
           ""}},
         {}},
        {"BindingFullArgumentHelp",
         false,
         sizeof(FullArgumentHelp),
         "Describes a function parameter.",
         kHelp,
         {{"name", offsetof(FullArgumentHelp, name), K::String, K::None, nullptr, ""},
          {"description", offsetof(FullArgumentHelp, description), K::String, K::None, nullptr, ""},
          {"type", offsetof(FullArgumentHelp, type), K::Struct, K::None,
           "BindingFullTypeIdentifier", ""},
          {"optional", offsetof(FullArgumentHelp, optional), K::Bool, K::None, nullptr, ""}},
         {}},
        {"BindingFullFunctionHelp",
         false,
         sizeof(FullFunctionHelp),
         "Describes a function.",
         kHelp,
         {{"name", offsetof(FullFunctionHelp, name), K::String, K::None, nullptr, ""},
          {"nameSpace", offsetof(FullFunctionHelp, nameSpace), K::String, K::None, nullptr, ""},
          {"arguments", offsetof(FullFunctionHelp, arguments), K::Vector, K::Struct,
           "BindingFullArgumentHelp", ""},
          {"returns", offsetof(FullFunctionHelp, returns), K::Struct, K::None,
           "BindingFullTypeIdentifier", ""},
          {"description", offsetof(FullFunctionHelp, description), K::String, K::None, nullptr, ""},
          {"help", offsetof(FullFunctionHelp, help), K::String, K::None, nullptr, ""},
          {"threadSafe", offsetof(FullFunctionHelp, threadSafe), K::Bool, K::None, nullptr, ""},
          {"async", offsetof(FullFunctionHelp, async), K::String, K::None, nullptr, ""},
          {"tags", offsetof(FullFunctionHelp, tags), K::Vector, K::String, nullptr, ""}},
         {}},
        {"BindingFullEnumValueHelp",
         false,
         sizeof(FullEnumValueHelp),
         "Describes an enumerator.",
         kHelp,
         {{"name", offsetof(FullEnumValueHelp, name), K::String, K::None, nullptr, ""},
          {"description", offsetof(FullEnumValueHelp, description), K::String, K::None, nullptr,
           ""},
          {"value", offsetof(FullEnumValueHelp, value), K::Int32, K::None, nullptr, ""}},
         {}},
        {"BindingFullFieldHelp",
         false,
         sizeof(FullFieldHelp),
         "Describes a member of a struct.",
         kHelp,
         {{"name", offsetof(FullFieldHelp, name), K::String, K::None, nullptr, ""},
          {"description", offsetof(FullFieldHelp, description), K::String, K::None, nullptr, ""},
          {"offset", offsetof(FullFieldHelp, offset), K::UInt32, K::None, nullptr, ""},
          {"type", offsetof(FullFieldHelp, type), K::Struct, K::None, "BindingFullTypeIdentifier",
           ""},
          {"optional", offsetof(FullFieldHelp, optional), K::Bool, K::None, nullptr, ""}},
         {}},
        {"BindingFullTypeHelp",
         false,
         sizeof(FullTypeHelp),
         "Describes a struct or enum type.",
         kHelp,
         {{"name", offsetof(FullTypeHelp, name), K::String, K::None, nullptr, ""},
          {"nameSpace", offsetof(FullTypeHelp, nameSpace), K::String, K::None, nullptr, ""},
          {"size", offsetof(FullTypeHelp, size), K::UInt32, K::None, nullptr, ""},
          {"description", offsetof(FullTypeHelp, description), K::String, K::None, nullptr, ""},
          {"tags", offsetof(FullTypeHelp, tags), K::Vector, K::String, nullptr, ""},
          {"fields", offsetof(FullTypeHelp, fields), K::Vector, K::Struct, "BindingFullFieldHelp",
           ""},
          {"values", offsetof(FullTypeHelp, values), K::Vector, K::Struct,
           "BindingFullEnumValueHelp", ""}},
         {}},
        {"BindingFullEventHelp",
         false,
         sizeof(FullEventHelp),
         "Describes an event.",
         kHelp,
         {{"name", offsetof(FullEventHelp, name), K::String, K::None, nullptr, ""},
          {"nameSpace", offsetof(FullEventHelp, nameSpace), K::String, K::None, nullptr, ""},
          {"type", offsetof(FullEventHelp, type), K::Struct, K::None, "BindingFullTypeIdentifier",
           ""},
          {"description", offsetof(FullEventHelp, description), K::String, K::None, nullptr, ""},
          {"tags", offsetof(FullEventHelp, tags), K::Vector, K::String, nullptr, ""}},
         {}},
        {"BindingFullApiHelp",
         false,
         sizeof(FullApiHelp),
         "Describes the exposed native API.",
         kHelp,
         {{"functions", offsetof(FullApiHelp, functions), K::Vector, K::Struct,
           "BindingFullFunctionHelp", ""},
          {"types", offsetof(FullApiHelp, types), K::Vector, K::Struct, "BindingFullTypeHelp", ""},
          {"events", offsetof(FullApiHelp, events), K::Vector, K::Struct, "BindingFullEventHelp",
           ""}},
         {}},
        {"BindingAsyncState",
         true,
         4,
         "Possible states of an asynchronous operation.",
         kAsync,
         {},
         {{"Cancelled", 3, "The operation was cancelled"},
          {"Cancelling", 2, "A request to cancel the operation has been made"},
          {"Failed", 5, "The operation encountered an error"},
          {"None", 0, "Invalid state"},
          {"Running", 1, "The operation is in flight"},
          {"Succeeded", 4, "The operation completed successfully"}}},
        {"BindingGenericEvent",
         false,
         sizeof(BindingGenericEvent),
         "Represents generic data for an event.",
         kBuiltin,
         {{"data", offsetof(BindingGenericEvent, data), K::Object, K::None, nullptr, "Event data"}},
         {}},
        {"BindingCallbackEvent",
         false,
         sizeof(BindingCallbackEvent),
         "Represents the parameters of a call to a provided callback.",
         kBuiltin,
         {{"id", offsetof(BindingCallbackEvent, id), K::UInt32, K::None, nullptr,
           "ID of the callback being invoked"},
          {"parameters", offsetof(BindingCallbackEvent, parameters), K::Vector, K::Object, nullptr,
           "Callback parameters"}},
         {}},
        {"BindingGenericAsyncEvent",
         false,
         sizeof(BindingGenericAsyncEvent),
         "Represents generic data for an asynchronous event.",
         kAsync,
         {{"asyncToken", offsetof(BindingGenericAsyncEvent, asyncToken), K::UInt32, K::None,
           nullptr, "Asynchronous operation token"},
          {"data", offsetof(BindingGenericAsyncEvent, data), K::Object, K::None, nullptr,
           "Event data"}},
         {}},
        {"BindingAsyncFailureEvent",
         false,
         sizeof(BindingAsyncFailureEvent),
         "Represents a failed asynchronous operation.",
         kAsync,
         {{"asyncToken", offsetof(BindingAsyncFailureEvent, asyncToken), K::UInt32, K::None,
           nullptr, "Asynchronous operation token"},
          {"error", offsetof(BindingAsyncFailureEvent, error), K::String, K::None, nullptr,
           "Error message"}},
         {}},
        {"BindingAsyncCancelEvent",
         false,
         sizeof(BindingAsyncCancelEvent),
         "Represents a cancelled asynchronous operation.",
         kAsync,
         {{"asyncToken", offsetof(BindingAsyncCancelEvent, asyncToken), K::UInt32, K::None, nullptr,
           "Asynchronous operation token"}},
         {}},
    };
}

// Any edit to a built-in name, text, tag, field order or enumerator number shows up here, since
// the expected values are written out separately from the registration code.
TEST(BuiltinTypesTest, EveryBuiltinTypeHasItsRegisteredShape) {
    BindingRegistry registry;
    registry.RegisterBuiltins();
    const std::vector<TypeRow> expected = ExpectedTypes();
    BindingTypeSnapshot snapshot = registry.SnapshotTypes();
    // Fatal on a mismatch, because the loop below indexes the snapshot by the table's positions.
    // With the present table exactly 15 types must be registered, so an extra built-in without a
    // row fails here too.
    ASSERT_EQ(snapshot.size(), expected.size());

    for (std::size_t t = 0; t < expected.size(); ++t) {
        const TypeRow& row = expected[t];
        // Adds the type name to failure messages raised in this pass, which otherwise would show
        // only the compared values.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(snapshot[t].name, row.name);  // registration order
        // The snapshot gives the order; the details are read from the descriptor that the lookup
        // by name returns.
        const BindingTypeDescriptor* type = registry.FindType(row.name);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->isEnum, row.isEnum);
        EXPECT_EQ(type->nativeSize, row.nativeSize);
        EXPECT_EQ(type->description, row.description);
        EXPECT_EQ(type->tags, row.tags);
        // Built-in types belong to no namespace: the registration chains never set one.
        EXPECT_EQ(type->nameSpace, "");
        // Lookup by native type identity has to reach the very same descriptor as lookup by name,
        // hence the pointer comparison.
        EXPECT_EQ(registry.FindType(type->identity), type);

        // Must be fatal, since the field loop uses one index for both vectors.
        ASSERT_EQ(type->fields.size(), row.fields.size());
        for (std::size_t f = 0; f < row.fields.size(); ++f) {
            const FieldRow& fieldRow = row.fields[f];
            const BindingFieldDescriptor& field = type->fields[f];
            SCOPED_TRACE(fieldRow.name);
            EXPECT_EQ(field.name, fieldRow.name);
            // The registered offset comes from a member pointer and the expected one from
            // offsetof, so the two are obtained independently.
            EXPECT_EQ(field.offset, fieldRow.offset);
            EXPECT_EQ(field.type.kind, fieldRow.kind);
            EXPECT_EQ(field.type.elementKind, fieldRow.elementKind);
            // Split in two because a null typeName cannot be compared as a name: it means that no
            // descriptor may be attached.
            if (fieldRow.typeName == nullptr) {
                EXPECT_EQ(field.type.descriptor, nullptr);
            } else {
                // Fatal so that the next line does not read the name through a null pointer.
                ASSERT_NE(field.type.descriptor, nullptr);
                EXPECT_EQ(field.type.descriptor->name, fieldRow.typeName);
            }
            EXPECT_EQ(field.description, fieldRow.description);
            // These last checks pin the defaults. The built-in chains pass only a member pointer,
            // a name and sometimes a description, so flags, custom conversion and second type stay
            // unset. Even the help fields called "optional" are ordinary Bool fields and set no
            // flag on themselves.
            EXPECT_EQ(field.flags, 0u);
            EXPECT_FALSE(field.customConversion);
            EXPECT_EQ(field.secondType, BindingTypeIdentifier{});
        }

        // Keeps the row index v below within bounds, as the loop advances it once per registered
        // value.
        ASSERT_EQ(type->values.size(), row.values.size());
        std::size_t v = 0;
        // Iteration runs in name order, which is why the rows are sorted by name and not by
        // number.
        for (const auto& [name, value] : type->values) {
            const ValueRow& valueRow = row.values[v++];
            EXPECT_EQ(name, valueRow.name);
            EXPECT_EQ(value.number, valueRow.number);
            EXPECT_EQ(value.description, valueRow.description);
            // Each value points back to the descriptor that holds it.
            EXPECT_EQ(value.owner, type);
        }
    }
    // The reverse lookup, from number to name, goes by the enumeration's identity: 2 gives
    // "Cancelling".
    ASSERT_NE(registry.EnumValueName(StaticType::Identity<BindingAsyncState::Type>(), 2), nullptr);
    EXPECT_STREQ(registry.EnumValueName(StaticType::Identity<BindingAsyncState::Type>(), 2),
                 "Cancelling");
    // No enumerator has the number 9, the highest being 5, so the lookup answers null and not an
    // empty text.
    EXPECT_EQ(registry.EnumValueName(StaticType::Identity<BindingAsyncState::Type>(), 9), nullptr);
}

// Uses the callback event because it combines a plain number with a vector of free-form values.
TEST(BuiltinTypesTest, CallbackEventConvertsBothWays) {
    BindingRegistry registry;
    registry.RegisterBuiltins();
    BindingCallbackEvent event;
    event.id = 7;
    // Two parameters of different shape: a string, and an object whose member x holds a negative
    // number, so that nesting and sign are both exercised.
    event.parameters.resize(2);
    event.parameters[0].SetString("first");
    event.parameters[1].Member("x").SetSigned(-3);

    BindingProperty value;
    ASSERT_TRUE(RecordToProperty(registry, value, event));
    // Two members, id and parameters: the size counts the record's fields, not the callback's
    // parameters.
    EXPECT_EQ(value.Size(), 2u);
    EXPECT_EQ(value.FindMember("id").GetUnsigned(), 7u);
    // The vector arrives as an array in its original order; the size is asserted before an element
    // is read.
    ASSERT_EQ(value.FindMember("parameters").Size(), 2u);
    EXPECT_STREQ(value.FindMember("parameters").ElementAt(0).GetString(), "first");

    // Starts with id 0 and no parameters, so the 7 and the two elements checked below can only
    // come from the conversion.
    BindingCallbackEvent back;
    BindingResult result;
    // This direction writes through the address of back, guided by the descriptor passed in, so
    // that descriptor must be the one registered for BindingCallbackEvent.
    RecordFromProperty(&registry, result, &back, value, "<value>",
                       registry.FindType("BindingCallbackEvent"), 0);
    // Stops here with the conversion's own message, since the checks below would say little about
    // a record that was not filled.
    ASSERT_TRUE(result.Succeeded()) << result.ErrorMessage();
    EXPECT_EQ(back.id, 7u);
    ASSERT_EQ(back.parameters.size(), 2u);
    EXPECT_STREQ(back.parameters[0].GetString(), "first");
    // The nested -3 is checked only after the full round trip; the outward half looked at the
    // first parameter alone.
    EXPECT_EQ(back.parameters[1].FindMember("x").GetSigned(), -3);
}

}  // namespace
}  // namespace Brox
