// Host values a host may get wrong, read by the plugin (remoting/host_value_conversion.h) and
// sent as the arguments of an endpoint call: tags outside the eleven, shapes that do not hold
// together (texts and arrays without their memory, counts without entries, members without
// names), string lengths that disagree with the text, names given twice. None crashes or
// reads outside what the host gave, none leaks, and each ends in the documented value or
// message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "binding/binding_result.h"
#include "binding/property.h"
#include "core/abi/host_records.h"
#include "remoting/binding_api.h"
#include "remoting/host_value_conversion.h"
#include "testing/allocation_failure_driver.h"
#include "testing/host_call.h"

namespace Brox {
namespace {

HostValue Tagged(uint32_t tag) {
    HostValue value{};
    value.tag = tag;
    return value;
}

HostValue Text(const char* data, uint32_t length) {
    HostValue value = Tagged(BROX_HOST_VALUE_STRING);
    value.payload.text.data = data;
    value.payload.text.length = length;
    return value;
}

// Reads `host` into a dynamic value; the error text when the read fails.
struct Read {
    bool ok = false;
    std::string error;
    BindingProperty value;
};
Read ReadHost(const HostValue& host) {
    Read read;
    BindingResult result;
    read.ok = FromHostValue(result, read.value, host, "arg");
    if (!result.Succeeded()) {
        read.error = std::string(result.ErrorMessage());
    }
    return read;
}

TEST(HostValueBadInput, TagsOutsideTheElevenFailWithTheIncompatibleTypeMessage) {
    for (const uint32_t tag : {11u, 12u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(tag);
        const auto before = TestSupport::HeldMemory::Now();
        {
            const Read read = ReadHost(Tagged(tag));
            EXPECT_FALSE(read.ok);
            EXPECT_EQ(read.error,
                      "Couldn't assign value to 'arg' of type object because the input is of an "
                      "incompatible type ''.");
            // Deep inside a structure the walk stops there too, and what it built is freed.
            HostValue inner[2] = {Tagged(BROX_HOST_VALUE_SIGNED), Tagged(tag)};
            HostValue collection = Tagged(BROX_HOST_VALUE_COLLECTION);
            collection.payload.collection.items = inner;
            collection.payload.collection.count = 2;
            HostValueMember member{"m", collection, 0};
            HostValue structure = Tagged(BROX_HOST_VALUE_STRUCTURE);
            structure.payload.structure.members = &member;
            structure.payload.structure.count = 1;
            EXPECT_FALSE(ReadHost(structure).ok);
        }
        EXPECT_EQ(TestSupport::HeldMemory::Now(), before);
    }
}

TEST(HostValueBadInput, StringsAreReadToTheirFirstNulWhateverTheLengthSays) {
    // Exact blocks: a read past the text's NUL is a heap overflow under the sanitizers.
    struct Row {
        const char* text;
        uint32_t length;
        const char* expected;
    };
    const Row kRows[] = {
        {"abc", 3, "abc"},      // as it should be
        {"abc", 0, "abc"},      // a length of zero
        {"abc", 1, "abc"},      // shorter than the text
        {"abc", 4096, "abc"},   // longer than the block
        {"ab\0cd", 5, "ab"},    // a NUL inside: the text ends there
        {"", 0xFFFFFFFFu, ""},  // the largest length
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.expected);
        const std::size_t size = row.length == 5 ? 6 : std::strlen(row.text) + 1;
        std::vector<char> block(row.text, row.text + size);
        const Read read = ReadHost(Text(block.data(), row.length));
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(read.value.GetStringView(), row.expected);
    }
}

TEST(HostValueBadInput, ShapesWithoutTheirMemoryReadAsEmpty) {
    // A string without text, a blob without bytes, arrays counted but absent.
    HostValue noText = Text(nullptr, 5);
    HostValue noBytes = Tagged(BROX_HOST_VALUE_BLOB);
    noBytes.payload.blob.length = 7;
    HostValue noItems = Tagged(BROX_HOST_VALUE_COLLECTION);
    noItems.payload.collection.count = 3;
    HostValue noMembers = Tagged(BROX_HOST_VALUE_STRUCTURE);
    noMembers.payload.structure.count = 3;
    const Read text = ReadHost(noText);
    ASSERT_TRUE(text.ok) << text.error;
    EXPECT_EQ(text.value.Kind(), BindingPropertyKind::String);
    EXPECT_EQ(text.value.GetStringView(), "");
    const Read blob = ReadHost(noBytes);
    ASSERT_TRUE(blob.ok);
    EXPECT_TRUE(blob.value.GetBlob().empty());
    const Read items = ReadHost(noItems);
    ASSERT_TRUE(items.ok);
    EXPECT_EQ(items.value.Kind(), BindingPropertyKind::Collection);
    EXPECT_EQ(items.value.Size(), 0u);
    const Read members = ReadHost(noMembers);
    ASSERT_TRUE(members.ok);
    EXPECT_EQ(members.value.Kind(), BindingPropertyKind::Structure);
    EXPECT_EQ(members.value.Size(), 0u);
}

TEST(HostValueBadInput, AMemberWithoutANameReadsAsTheEmptyName) {
    HostValueMember members[2] = {{nullptr, Tagged(BROX_HOST_VALUE_BOOL), 0},
                                  {"b", Tagged(BROX_HOST_VALUE_EMPTY), 0}};
    members[0].value.payload.boolean = 1;
    HostValue structure = Tagged(BROX_HOST_VALUE_STRUCTURE);
    structure.payload.structure.members = members;
    structure.payload.structure.count = 2;
    const Read read = ReadHost(structure);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.value.Size(), 2u);
    EXPECT_TRUE(read.value.FindMember("").GetBool());
}

TEST(HostValueBadInput, ANameGivenTwiceHoldsItsLastValueOnly) {
    HostValue firstItems[2] = {Tagged(BROX_HOST_VALUE_SIGNED), Tagged(BROX_HOST_VALUE_SIGNED)};
    HostValue first = Tagged(BROX_HOST_VALUE_COLLECTION);
    first.payload.collection.items = firstItems;
    first.payload.collection.count = 2;
    HostValue second = Text("last", 4);
    HostValueMember members[3] = {
        {"x", first, 0}, {"y", Tagged(BROX_HOST_VALUE_EMPTY), 0}, {"x", second, 0}};
    HostValue structure = Tagged(BROX_HOST_VALUE_STRUCTURE);
    structure.payload.structure.members = members;
    structure.payload.structure.count = 3;
    const Read read = ReadHost(structure);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.value.Size(), 2u);
    EXPECT_EQ(read.value.FindMember("x").GetStringView(), "last");
}

// The same shapes as arguments of an endpoint call: an error response or the value, and the
// release frees all.
TEST(HostValueBadInput, EndpointCallsAnswerBadArgumentsWithoutLeaking) {
    BindingApi api;
    api.RegisterFunction("Echo", [](BindingProperty value) { return value; }, {},
                         {{"value", static_cast<ArgumentLocation>(3)}});
    api.BuildHostApi();
    HostValueMember unnamed{nullptr, Text(nullptr, 3), 0};
    HostValue structure = Tagged(BROX_HOST_VALUE_STRUCTURE);
    structure.payload.structure.members = &unnamed;
    structure.payload.structure.count = 1;
    struct Row {
        const char* name;
        HostValue value;
        bool fails;
    };
    const Row kRows[] = {
        {"unknown tag", Tagged(77), true},
        {"string without text", Text(nullptr, 9), false},
        {"member without a name", structure, false},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        TestSupport::HostCall call;
        call.path = "Echo";
        HostArgument argument{};
        argument.name = "value";
        argument.value = row.value;
        call.arguments = {argument};
        const auto before = TestSupport::HeldMemory::Now();
        {
            const TestSupport::HostAnswer answer = TestSupport::CallEndpoint(api, "Echo", call);
            EXPECT_EQ(answer.failed, row.fails) << answer.error;
        }
        EXPECT_EQ(TestSupport::HeldMemory::Now(), before);
    }
}

}  // namespace
}  // namespace Brox
