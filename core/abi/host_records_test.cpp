#include "core/abi/host_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "testing/read_field.h"

extern "C" {
// The bound is left open because the C file sets it. sizeof cannot be applied to an array of
// unknown size, so the element count comes as a separate constant.
extern const size_t kBroxAbiCSizes[];
extern const size_t kBroxAbiCSizeCount;
void BroxAbiCFillResponse(BroxHostResponse* response);
void BroxAbiCFillRequest(BroxHostRequest* request, BroxHostValue* value,
                         BroxHostValueMember members[2]);
}

namespace Brox {
namespace {

// Takes a snapshot of the record's object representation. memcpy has no alignment demands, so it
// also works for packed records, and unassigned bytes are copied as they are; callers that check
// such bytes must have cleared the record first.
template <typename T>
std::vector<std::uint8_t> BytesOf(const T& record) {
    std::vector<std::uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &record, sizeof(T));
    return bytes;
}

// Builds the number with shifts, so the result depends on the order of the bytes in the record and
// not on the byte order of the machine. For example, the bytes 94 01 00 00 give 0x94 + (0x01 << 8)
// = 404. The width may be at most 8, since a larger one would shift a 64-bit value by 64 or more.
// A range that runs past the record makes at() throw, which fails the test.
std::uint64_t ReadLittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                               std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= std::uint64_t{bytes.at(offset + i)} << (8 * i);
    }
    return value;
}

TEST(HostRecordsTest, CAndCppAgreeOnEveryRecordSize) {
    // The order must match kBroxAbiCSizes entry for entry, because the index is the only link
    // between the two lists. A new record has to be added at the same place in both. An entry left
    // out here would become 0, which no sizeof equals.
    const std::array<std::size_t, 22> cpp = {
        sizeof(HostValue),        sizeof(HostValueMember), sizeof(HostArgument),
        sizeof(HostHeader),       sizeof(HostRequest),     sizeof(HostResponse),
        sizeof(HostEventRecord),  sizeof(HostTable),       sizeof(HostServices),
        sizeof(PluginCallbacks),  sizeof(PluginHostInfo),  sizeof(PluginMemoryStats),
        sizeof(HostApiInterface), sizeof(HostApiFunction), sizeof(HostApiParameter),
        sizeof(HostApiEndpoint),  sizeof(HostApiLocation), sizeof(HostApiStringList),
        sizeof(HostApiType),      sizeof(HostApiField),    sizeof(HostApiEnumValue),
        sizeof(HostApiEvent),
    };
    // This has to stop the test and not just record a failure: the loop is bounded by the C++
    // count and would read past a shorter C array.
    ASSERT_EQ(kBroxAbiCSizeCount, cpp.size());
    for (std::size_t i = 0; i < cpp.size(); ++i) {
        // The two values compared are bare sizes, so the index is what tells which record differs.
        SCOPED_TRACE(i);
        EXPECT_EQ(kBroxAbiCSizes[i], cpp[i]);
    }
}

// Trivially copyable is what allows these records to be cleared with memset and copied with
// memcpy, as the C helpers and BytesOf do. Standard layout is what lets C and C++ share them. A
// virtual function or a non-trivial copy constructor added to either record would fail here.
TEST(HostRecordsTest, RecordsAreStandardLayoutAndTrivial) {
    EXPECT_TRUE(std::is_standard_layout_v<HostResponse>);
    EXPECT_TRUE(std::is_trivially_copyable_v<HostResponse>);
    EXPECT_TRUE(std::is_standard_layout_v<HostApiEndpoint>);
    EXPECT_TRUE(std::is_trivially_copyable_v<HostApiEndpoint>);
}

// The scalar payloads sit at offset 4 on every build; the tag is a little-endian word at 0.
TEST(HostRecordsTest, ValueScalarPayloadBytes) {
    HostValue value{};
    value.tag = BROX_HOST_VALUE_SIGNED;
    value.payload.signedValue = -2;
    auto bytes = BytesOf(value);
    EXPECT_EQ(ReadLittleEndian(bytes, 0, 4), 2u);
    // In two's complement -2 is 2^64 - 2, so the low byte is FE and the other seven are FF. A
    // payload stored in only four bytes would not give this value.
    EXPECT_EQ(ReadLittleEndian(bytes, 4, 8), 0xFFFFFFFFFFFFFFFEull);

    // A fresh value keeps the payload of the previous case out of this one.
    value = HostValue{};
    value.tag = BROX_HOST_VALUE_UNSIGNED;
    value.payload.unsignedValue = 0x0102030405060708ull;
    bytes = BytesOf(value);
    EXPECT_EQ(ReadLittleEndian(bytes, 0, 4), 3u);
    // Compared directly in memory order, lowest byte first, so this check of the byte order does
    // not rely on ReadLittleEndian. Eight different bytes make any swap visible.
    const std::uint8_t expected[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(bytes.data() + 4, expected, 8), 0);

    value = HostValue{};
    value.tag = BROX_HOST_VALUE_DOUBLE;
    value.payload.doubleValue = 1.0;  // 0x3FF0000000000000
    bytes = BytesOf(value);
    // An IEEE 754 double holds 1.0 as sign 0, biased exponent 1023 (0x3FF) and fraction 0.
    EXPECT_EQ(ReadLittleEndian(bytes, 4, 8), 0x3FF0000000000000ull);

    value = HostValue{};
    value.tag = BROX_HOST_VALUE_BOOL;
    value.payload.boolean = 1;
    bytes = BytesOf(value);
    EXPECT_EQ(bytes[4], 1);
    // Bytes 5 to 11 are the rest of the 8-byte payload. With them zero, the payload read as a
    // whole word is 1 as well.
    EXPECT_EQ(ReadLittleEndian(bytes, 5, 7), 0u);
}

// This record is made of fixed-width counters without pointers, so its offsets are checked on
// every build and not only where pointers have 4 bytes.
TEST(HostRecordsTest, MemoryStatsBytes) {
    PluginMemoryStats stats{};
    stats.peakLiveBytes = 1;
    stats.liveBlocksAtPeak = 2;
    stats.bytesAllocated = 3;
    stats.allocations = 4;
    stats.bytesFreed = 5;
    stats.frees = 0x0A0B0C0D0E0F1011ull;
    const auto bytes = BytesOf(stats);
    // The first five counters were set to their position plus one, so a swapped pair shows up. For
    // i = 2 the word at bytes 16 to 23 must be 3, which is bytesAllocated.
    for (std::uint64_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ReadLittleEndian(bytes, 8 * i, 8), i + 1);
    }
    EXPECT_EQ(ReadLittleEndian(bytes, 40, 8), 0x0A0B0C0D0E0F1011ull);
    // The last eight bytes are not assigned above; they are zero from the initialization of stats.
    EXPECT_EQ(ReadLittleEndian(bytes, 48, 8), 0u);
}

TEST(HostRecordsTest, FieldsWrittenByCReadBackInCpp) {
    HostResponse response;
    BroxAbiCFillResponse(&response);
    EXPECT_EQ(static_cast<HostValueTag>(response.value.tag), HostValueTag::OwnedString);
    EXPECT_EQ(std::string(response.value.payload.text.data, response.value.payload.text.length),
              "text");
    EXPECT_STREQ(response.error, "failed");
    EXPECT_EQ(TestSupport::Read(response.errorOwned), 1);
    EXPECT_EQ(TestSupport::Read(response.hintByte), 0x5A);
    EXPECT_EQ(TestSupport::Read(response.hintCode), 3u);
    EXPECT_EQ(TestSupport::Read(response.statusCode), 404u);
    EXPECT_STREQ(response.contentType, "application/json");
    EXPECT_EQ(TestSupport::Read(response.headers), nullptr);
    EXPECT_EQ(TestSupport::Read(response.headerCount), 7u);
    EXPECT_EQ(TestSupport::Read(response.streamRead), nullptr);
    EXPECT_EQ(TestSupport::Read(response.streamLength), 0x0102030405060708ull);
    EXPECT_EQ(TestSupport::Read(response.stream), &response);
    EXPECT_EQ(TestSupport::Read(response.release), nullptr);

    HostRequest request;
    HostValue value;
    HostValueMember members[2];
    BroxAbiCFillRequest(&request, &value, members);
    EXPECT_EQ(TestSupport::Read(request.method), 8u);
    EXPECT_STREQ(request.path, "/a/b?x=1");
    EXPECT_EQ(TestSupport::Read(request.callerContext), 0xC0FFEEu);
    EXPECT_EQ(TestSupport::Read(request.bodyLength), 12u);
    EXPECT_STREQ(request.methodName, "PURGE");
    ASSERT_EQ(static_cast<HostValueTag>(value.tag), HostValueTag::Structure);
    ASSERT_EQ(TestSupport::Read(value.payload.structure.count), 2u);
    const HostValueMember* read = value.payload.structure.members;
    EXPECT_STREQ(read[0].name, "first");
    EXPECT_EQ(TestSupport::Read(read[0].value.payload.signedValue), -2);
    EXPECT_EQ(TestSupport::Read(read[0].nameOwned), 0);
    EXPECT_STREQ(read[1].name, "second");
    EXPECT_EQ(TestSupport::Read(read[1].value.payload.doubleValue), 0.5);
    EXPECT_EQ(TestSupport::Read(read[1].nameOwned), 1);
}

#if UINTPTR_MAX == 0xFFFFFFFFu

// The target's layout, byte by byte: each row writes one field through its name and the test
// checks that exactly the documented bytes changed, to the little-endian pattern 11 22 33 ...
template <typename T>
T Pattern() {
    // The pointer case needs its own branch, as static_cast cannot turn an integer into a pointer,
    // and if constexpr keeps the other branch from being compiled for pointer types. The address
    // is only stored and compared as bytes, not followed.
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(std::uintptr_t{0x44332211u});
    } else {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            // Byte i becomes 0x11 * (i + 1), so every byte of a field differs and a shifted or
            // reversed field is noticed. One byte gives 0x11, four give 0x44332211 and eight give
            // 0x8877665544332211. Fields wider than 8 bytes do not fit this scheme.
            bits |= std::uint64_t{0x11u * (i + 1)} << (8 * i);
        }
        return static_cast<T>(bits);
    }
}

// One expectation about one field. The offset is written by hand and is the value under test,
// while the width is taken from the compiler. The record type is erased to void*, so rows for
// different records share this type; a row must therefore be given a record of the type it was
// made for.
struct FieldRow {
    const char* field;
    std::size_t offset;
    std::size_t width;
    // A plain function pointer is enough because the lambda made by BROX_ROW captures nothing.
    void (*write)(void* record);
};

// The field is pasted after "->", so nested paths such as payload.text.data and elements such as
// zero[0] work too. sizeof does not evaluate its operand, so the null pointer is not dereferenced.
// decltype yields a reference for an element such as zero[0], and remove_reference_t strips it so
// that Pattern gets a plain type.
#define BROX_ROW(Type, field, offset)                                   \
    FieldRow {                                                          \
#field, offset, sizeof(static_cast<Type*>(nullptr)->field),           \
            [](void* r) {                                                     \
                auto* record = static_cast<Type*>(r);                         \
                record->field = Pattern<std::remove_reference_t<decltype(record->field)>>();           \
            } \
    }

template <typename Type, std::size_t N>
void CheckRows(std::size_t size, const FieldRow (&rows)[N]) {
    // Leaves only this function on a mismatch, so the calling test goes on with its next record.
    // With a wrong size the offsets below would have little meaning.
    ASSERT_EQ(sizeof(Type), size);
    std::size_t covered = 0;
    for (const FieldRow& row : rows) {
        SCOPED_TRACE(row.field);
        // Each row starts from a zeroed record, so any nonzero byte in the result comes from this
        // row's write alone.
        Type record;
        std::memset(&record, 0, sizeof(record));
        row.write(&record);
        const auto bytes = BytesOf(record);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const bool inside = i >= row.offset && i < row.offset + row.width;
            // For hintCode of HostResponse, at offset 18 with width 4, bytes 18 to 21 must be 11
            // 22 33 44 and the rest 0: byte 20 gives 0x11 * (20 - 18 + 1) = 0x33. A field at
            // another offset fails twice, at the place it should fill and at the place it did
            // fill.
            const std::uint8_t expected = inside ? 0x11 * (i - row.offset + 1) : 0;
            EXPECT_EQ(bytes[i], expected) << "byte " << i;
        }
        // The sum proves full coverage only if the rows of a set do not overlap, so alternative
        // views of a payload go into separate sets. For HostValue, tag and unsignedValue give 4 +
        // 8 = 12; adding the text view to the same set would give 20.
        covered += row.width;
    }
    // The rows together cover every byte of the record: nothing undocumented sits in it.
    EXPECT_EQ(covered, size);
}

TEST(HostRecordsTargetLayoutTest, Values) {
    // The payload is written through its 8-byte view here; its text view is the next row set.
    const FieldRow value[] = {BROX_ROW(HostValue, tag, 0),
                              BROX_ROW(HostValue, payload.unsignedValue, 4)};
    CheckRows<HostValue>(12, value);
    const FieldRow text[] = {BROX_ROW(HostValue, tag, 0), BROX_ROW(HostValue, payload.text.data, 4),
                             BROX_ROW(HostValue, payload.text.length, 8)};
    CheckRows<HostValue>(12, text);
    const FieldRow collection[] = {BROX_ROW(HostValue, tag, 0),
                                   BROX_ROW(HostValue, payload.collection.items, 4),
                                   BROX_ROW(HostValue, payload.collection.count, 8)};
    CheckRows<HostValue>(12, collection);
    const FieldRow member[] = {BROX_ROW(HostValueMember, name, 0),
                               BROX_ROW(HostValueMember, value.tag, 4),
                               BROX_ROW(HostValueMember, value.payload.structure.members, 8),
                               BROX_ROW(HostValueMember, value.payload.structure.count, 12),
                               BROX_ROW(HostValueMember, nameOwned, 16)};
    // The embedded value starts at 4, so its tag is at 4 and its payload at 8. The single byte at
    // 16 ends the record at 17, with no padding after it, and an array of members therefore has a
    // stride of 17 bytes.
    CheckRows<HostValueMember>(17, member);
    const FieldRow argument[] = {BROX_ROW(HostArgument, name, 0),
                                 BROX_ROW(HostArgument, value.tag, 4),
                                 BROX_ROW(HostArgument, value.payload.signedValue, 8)};
    CheckRows<HostArgument>(16, argument);
    const FieldRow header[] = {BROX_ROW(HostHeader, name, 0), BROX_ROW(HostHeader, value, 4)};
    CheckRows<HostHeader>(8, header);
}

TEST(HostRecordsTargetLayoutTest, RequestAndResponse) {
    const FieldRow request[] = {
        BROX_ROW(HostRequest, method, 0),         BROX_ROW(HostRequest, path, 4),
        BROX_ROW(HostRequest, arguments, 8),      BROX_ROW(HostRequest, argumentCount, 12),
        BROX_ROW(HostRequest, endpointData, 16),  BROX_ROW(HostRequest, headers, 20),
        BROX_ROW(HostRequest, headerCount, 24),   BROX_ROW(HostRequest, contentType, 28),
        BROX_ROW(HostRequest, body, 32),          BROX_ROW(HostRequest, bodyLength, 36),
        BROX_ROW(HostRequest, callerContext, 40), BROX_ROW(HostRequest, methodName, 44),
    };
    // Twelve fields of 4 bytes each make 48.
    CheckRows<HostRequest>(48, request);
    const FieldRow response[] = {
        BROX_ROW(HostResponse, value.tag, 0),
        BROX_ROW(HostResponse, value.payload.unsignedValue, 4),
        BROX_ROW(HostResponse, error, 12),
        BROX_ROW(HostResponse, errorOwned, 16),
        BROX_ROW(HostResponse, hintByte, 17),
        BROX_ROW(HostResponse, hintCode, 18),
        BROX_ROW(HostResponse, statusCode, 22),
        BROX_ROW(HostResponse, contentType, 26),
        BROX_ROW(HostResponse, headers, 30),
        BROX_ROW(HostResponse, headerCount, 34),
        BROX_ROW(HostResponse, streamRead, 38),
        BROX_ROW(HostResponse, streamRelease, 42),
        BROX_ROW(HostResponse, streamLength, 46),
        BROX_ROW(HostResponse, stream, 54),
        BROX_ROW(HostResponse, release, 58),
    };
    // The two single bytes at 16 and 17 put hintCode at 18, so the fields after them are not on
    // multiples of 4. The 8-byte streamLength runs from 46 to 53, and two more 4-byte fields end
    // the record at 62.
    CheckRows<HostResponse>(62, response);
}

TEST(HostRecordsTargetLayoutTest, HandshakeRecords) {
    const FieldRow info[] = {
        BROX_ROW(PluginHostInfo, apiMajor, 0),  BROX_ROW(PluginHostInfo, apiMinor, 4),
        BROX_ROW(PluginHostInfo, apiPatch, 8),  BROX_ROW(PluginHostInfo, callbacks, 12),
        BROX_ROW(PluginHostInfo, instance, 16), BROX_ROW(PluginHostInfo, fullName, 20),
        BROX_ROW(PluginHostInfo, api, 24),
    };
    CheckRows<PluginHostInfo>(28, info);
    const FieldRow callbacks[] = {BROX_ROW(PluginCallbacks, Initialize, 0),
                                  BROX_ROW(PluginCallbacks, Shutdown, 4),
                                  BROX_ROW(PluginCallbacks, GetMemoryStats, 8)};
    CheckRows<PluginCallbacks>(12, callbacks);
    const FieldRow services[] = {BROX_ROW(HostServices, table, 0),
                                 BROX_ROW(HostServices, hostContext, 4)};
    CheckRows<HostServices>(8, services);
    const FieldRow table[] = {
        BROX_ROW(HostTable, SendRequest, 0),
        BROX_ROW(HostTable, Entry1, 4),
        BROX_ROW(HostTable, FireEvent, 8),
        BROX_ROW(HostTable, SubscribeEvent, 12),
        BROX_ROW(HostTable, UnsubscribeEvent, 16),
        BROX_ROW(HostTable, ScheduleCall, 20),
        BROX_ROW(HostTable, Yield, 24),
        BROX_ROW(HostTable, EnterWait, 28),
        BROX_ROW(HostTable, LeaveWait, 32),
        BROX_ROW(HostTable, WriteLog, 36),
    };
    // Swapping two entries of equal width would leave the size at 40, so the size check alone
    // would miss it; the offset in each row does not.
    CheckRows<HostTable>(40, table);
    const FieldRow event[] = {
        BROX_ROW(HostEventRecord, name, 0),
        BROX_ROW(HostEventRecord, payload.tag, 4),
        BROX_ROW(HostEventRecord, payload.payload.signedValue, 8),
        BROX_ROW(HostEventRecord, flag, 16),
        BROX_ROW(HostEventRecord, userData, 20),
    };
    // The payload is a whole 12-byte value at 4, which is why its own payload appears as
    // payload.payload at 8 and flag follows at 16.
    CheckRows<HostEventRecord>(24, event);
    const FieldRow stats[] = {
        BROX_ROW(PluginMemoryStats, peakLiveBytes, 0),
        BROX_ROW(PluginMemoryStats, liveBlocksAtPeak, 8),
        BROX_ROW(PluginMemoryStats, bytesAllocated, 16),
        BROX_ROW(PluginMemoryStats, allocations, 24),
        BROX_ROW(PluginMemoryStats, bytesFreed, 32),
        BROX_ROW(PluginMemoryStats, frees, 40),
        BROX_ROW(PluginMemoryStats, zero[0], 48),
        BROX_ROW(PluginMemoryStats, zero[1], 52),
    };
    // The zero array has one row per element, because an array cannot be assigned as a whole or
    // returned by Pattern. Six counters of 8 bytes and two words of 4 make 56.
    CheckRows<PluginMemoryStats>(56, stats);
}

TEST(HostRecordsTargetLayoutTest, ApiDescriptionRecords) {
    const FieldRow api[] = {
        BROX_ROW(HostApiInterface, endpoints, 0), BROX_ROW(HostApiInterface, endpointCount, 4),
        BROX_ROW(HostApiInterface, types, 8),     BROX_ROW(HostApiInterface, typeCount, 12),
        BROX_ROW(HostApiInterface, events, 16),   BROX_ROW(HostApiInterface, eventCount, 20),
    };
    CheckRows<HostApiInterface>(24, api);
    const FieldRow function[] = {
        BROX_ROW(HostApiFunction, next, 0),
        BROX_ROW(HostApiFunction, zero, 4),
        BROX_ROW(HostApiFunction, endpointData, 8),
        BROX_ROW(HostApiFunction, name, 12),
        BROX_ROW(HostApiFunction, nameSpace, 16),
        BROX_ROW(HostApiFunction, parameters, 20),
        BROX_ROW(HostApiFunction, parameterCount, 24),
        BROX_ROW(HostApiFunction, returnKind, 28),
        BROX_ROW(HostApiFunction, returnElementKind, 32),
        BROX_ROW(HostApiFunction, returnTypeName, 36),
        BROX_ROW(HostApiFunction, description, 40),
        BROX_ROW(HostApiFunction, help, 44),
        BROX_ROW(HostApiFunction, threadSafe, 48),
        BROX_ROW(HostApiFunction, asyncTypeName, 49),
        BROX_ROW(HostApiFunction, tags, 53),
        BROX_ROW(HostApiFunction, tagCount, 57),
    };
    // Twelve 4-byte fields reach 48, the one-byte threadSafe moves the next field to 49, and three
    // more 4-byte fields end the record at 61.
    CheckRows<HostApiFunction>(61, function);
    const FieldRow parameter[] = {
        BROX_ROW(HostApiParameter, next, 0),         BROX_ROW(HostApiParameter, name, 4),
        BROX_ROW(HostApiParameter, description, 8),  BROX_ROW(HostApiParameter, kind, 12),
        BROX_ROW(HostApiParameter, elementKind, 16), BROX_ROW(HostApiParameter, typeName, 20),
        BROX_ROW(HostApiParameter, optional, 24),
    };
    CheckRows<HostApiParameter>(25, parameter);
    // The endpoint's first 61 bytes are its function record; two rows stand for it here.
    const FieldRow endpoint[] = {
        BROX_ROW(HostApiEndpoint, function.next, 0),
        BROX_ROW(HostApiEndpoint, function.zero, 4),
        BROX_ROW(HostApiEndpoint, function.endpointData, 8),
        BROX_ROW(HostApiEndpoint, function.name, 12),
        BROX_ROW(HostApiEndpoint, function.nameSpace, 16),
        BROX_ROW(HostApiEndpoint, function.parameters, 20),
        BROX_ROW(HostApiEndpoint, function.parameterCount, 24),
        BROX_ROW(HostApiEndpoint, function.returnKind, 28),
        BROX_ROW(HostApiEndpoint, function.returnElementKind, 32),
        BROX_ROW(HostApiEndpoint, function.returnTypeName, 36),
        BROX_ROW(HostApiEndpoint, function.description, 40),
        BROX_ROW(HostApiEndpoint, function.help, 44),
        BROX_ROW(HostApiEndpoint, function.threadSafe, 48),
        BROX_ROW(HostApiEndpoint, function.asyncTypeName, 49),
        BROX_ROW(HostApiEndpoint, function.tags, 53),
        BROX_ROW(HostApiEndpoint, function.tagCount, 57),
        BROX_ROW(HostApiEndpoint, callback, 61),
        BROX_ROW(HostApiEndpoint, locations, 65),
        BROX_ROW(HostApiEndpoint, pathTemplate, 69),
        BROX_ROW(HostApiEndpoint, method, 73),
        BROX_ROW(HostApiEndpoint, flags, 77),
        BROX_ROW(HostApiEndpoint, stringLists, 78),
        BROX_ROW(HostApiEndpoint, stringListCount, 82),
        BROX_ROW(HostApiEndpoint, methodName, 86),
    };
    // The function record is embedded at offset 0, so its rows repeat the offsets checked for
    // HostApiFunction, and a change there must be made in both sets. After its 61 bytes come four
    // 4-byte fields, the one-byte flags at 77 and three more 4-byte fields: 61 + 16 + 1 + 12 = 90.
    CheckRows<HostApiEndpoint>(90, endpoint);
    const FieldRow location[] = {BROX_ROW(HostApiLocation, next, 0),
                                 BROX_ROW(HostApiLocation, location, 4)};
    CheckRows<HostApiLocation>(8, location);
    const FieldRow list[] = {BROX_ROW(HostApiStringList, next, 0),
                             BROX_ROW(HostApiStringList, items, 4),
                             BROX_ROW(HostApiStringList, count, 8)};
    CheckRows<HostApiStringList>(12, list);
    const FieldRow type[] = {
        BROX_ROW(HostApiType, next, 0),         BROX_ROW(HostApiType, name, 4),
        BROX_ROW(HostApiType, nameSpace, 8),    BROX_ROW(HostApiType, nativeSize, 12),
        BROX_ROW(HostApiType, description, 16), BROX_ROW(HostApiType, tags, 20),
        BROX_ROW(HostApiType, tagCount, 24),    BROX_ROW(HostApiType, fields, 28),
        BROX_ROW(HostApiType, enumValues, 32),  BROX_ROW(HostApiType, count, 36),
    };
    CheckRows<HostApiType>(40, type);
    const FieldRow field[] = {
        BROX_ROW(HostApiField, next, 0),        BROX_ROW(HostApiField, name, 4),
        BROX_ROW(HostApiField, description, 8), BROX_ROW(HostApiField, offset, 12),
        BROX_ROW(HostApiField, kind, 16),       BROX_ROW(HostApiField, elementKind, 20),
        BROX_ROW(HostApiField, typeName, 24),   BROX_ROW(HostApiField, flags, 28),
    };
    // The row for the field named offset is no clash with the macro's parameter of that name:
    // arguments are substituted once, and the inserted text is not searched for parameters again.
    // Seven 4-byte fields and the one-byte flags make 29.
    CheckRows<HostApiField>(29, field);
    const FieldRow enumValue[] = {
        BROX_ROW(HostApiEnumValue, next, 0), BROX_ROW(HostApiEnumValue, name, 4),
        BROX_ROW(HostApiEnumValue, description, 8), BROX_ROW(HostApiEnumValue, number, 12)};
    CheckRows<HostApiEnumValue>(16, enumValue);
    const FieldRow event[] = {
        BROX_ROW(HostApiEvent, next, 0),         BROX_ROW(HostApiEvent, name, 4),
        BROX_ROW(HostApiEvent, nameSpace, 8),    BROX_ROW(HostApiEvent, payloadTypeName, 12),
        BROX_ROW(HostApiEvent, description, 16), BROX_ROW(HostApiEvent, tags, 20),
        BROX_ROW(HostApiEvent, tagCount, 24),
    };
    CheckRows<HostApiEvent>(28, event);
}

// A record written by C code reads, byte for byte, as the target layout says.
TEST(HostRecordsTargetLayoutTest, ResponseFilledByCReadsAtDocumentedOffsets) {
    // The row tests write through the C++ names; here a C compiler does the writing and the
    // offsets are plain numbers, so the C side is held to the same layout.
    HostResponse response;
    BroxAbiCFillResponse(&response);
    const auto bytes = BytesOf(response);
    EXPECT_EQ(ReadLittleEndian(bytes, 0, 4), 6u);
    // This is the length of the text, 4 characters. Its data pointer at offset 4 is left out, as
    // the address of a string literal is not known in advance.
    EXPECT_EQ(ReadLittleEndian(bytes, 8, 4), 4u);
    EXPECT_EQ(bytes[16], 1);
    EXPECT_EQ(bytes[17], 0x5A);
    EXPECT_EQ(ReadLittleEndian(bytes, 18, 4), 3u);
    EXPECT_EQ(ReadLittleEndian(bytes, 22, 4), 404u);
    EXPECT_EQ(ReadLittleEndian(bytes, 34, 4), 7u);
    EXPECT_EQ(ReadLittleEndian(bytes, 46, 8), 0x0102030405060708ull);
    // The pointer takes exactly the four bytes 54 to 57 on this build, so its whole address can be
    // compared.
    EXPECT_EQ(ReadLittleEndian(bytes, 54, 4), reinterpret_cast<std::uintptr_t>(&response));
}

#endif  // 4-byte pointers

}  // namespace
}  // namespace Brox
