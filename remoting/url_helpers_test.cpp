/*
 * Checks the URL helpers mostly through tables of inputs and expected results, each walked by one
 * test that names the current row in its failure trace. Separate tests cover what a table shows
 * poorly: all 256 byte values, method names given as text, and a path thousands of characters
 * long. The tests share no mutable state and can run in any order.
 */
#include "remoting/url_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace Brox {
namespace {

using namespace std::literals;

struct DecodeRow {
    std::string_view input;
    std::string_view expected;
    const char* rule;
};

// The row with "\0x" needs the sv suffix: built from a plain literal, the view would end at the
// NUL and be empty instead of two bytes long.
const DecodeRow kDecodeRows[] = {
    {"", "", "empty text"},
    {"plain/path", "plain/path", "other bytes are copied"},
    {"b%20c", "b c", "escape in the middle"},
    {"a+b++", "a b  ", "plus is a space"},
    {"%2B", "+", "an escaped plus stays a plus"},
    {"%41%62%7a%7A", "Abzz", "both digit cases"},
    {"%c3%A9", "\xC3\xA9", "bytes above 0x7F"},
    {"%00x", "\0x"sv, "escaped NUL is kept as a byte"},
    {"50%25", "50%", "escaped percent"},
    {"%2525", "%25", "decoded once only"},
    {"abc%", "abc", "trailing percent is dropped"},
    {"abc%4", "abc4", "percent with one character left is dropped, the rest decoded"},
    {"%+", " ", "percent with one character left is dropped, the plus still decodes"},
    {"%zz", "%zz", "non-hex escape is kept as it stands"},
    {"%4g+", "%4g ", "non-hex escape kept, following plus still decoded"},
    {"%g%41", "%gA", "after a kept percent, decoding goes on"},
    {"%%41", "%A", "percent followed by an escape"},
    {"caf\xC3\xA9", "caf\xC3\xA9", "raw UTF-8 is copied"},
};

TEST(UrlDecodeTest, Table) {
    for (const DecodeRow& row : kDecodeRows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(UrlDecode(row.input), std::string(row.expected));
    }
}

TEST(UrlDecodeTest, EveryByteRoundTripsThroughItsEscape) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        // The high four bits pick the first digit and the low four the second: 195 gives 12 and 3,
        // hence "%C3".
        const std::string escaped = {'%', kDigits[byte >> 4], kDigits[byte & 15]};
        // The count-and-character constructor keeps byte 0 as a string of length one.
        EXPECT_EQ(UrlDecode(escaped), std::string(1, static_cast<char>(byte)));
    }
}

struct NameRow {
    HttpMethod method;
    std::string_view path;
    std::string_view expected;
};

// In "/files/{+path}" the brace appends "By" and sets the flag, and the "+" leaves it set, so the
// "p" is still upper-cased. The None and Other rows expect nothing ahead of the path's own words.
const NameRow kNameRows[] = {
    {HttpMethod::Get, "/gux-shutdown/v1/notification", "GetGuxShutdownV1Notification"},
    {HttpMethod::Get, "/items/{id}", "GetItemsById"},
    {HttpMethod::Delete, "/gux-login/v1/session", "DeleteGuxLoginV1Session"},
    {HttpMethod::Options, "/a", "OptionsA"},
    {HttpMethod::Put, "/a.b_c!d+e-f", "PutABCDEF"},
    {HttpMethod::Post, "/files/{+path}", "PostFilesByPath"},
    {HttpMethod::Patch, "/x/{id}/y/{name}", "PatchXByIdYByName"},
    {HttpMethod::Get, "/v1/ALREADY/Upper", "GetV1ALREADYUpper"},
    {HttpMethod::Get, "/a//b", "GetAB"},
    {HttpMethod::Get, "", "Get"},
    {HttpMethod::Get, "/9lives", "Get9lives"},  // digits are not changed, and clear the flag
    {HttpMethod::None, "/a/b", "AB"},           // no method name
    {HttpMethod::Other, "/a", "A"},
};

TEST(FunctionNameFromPathTest, Table) {
    for (const NameRow& row : kNameRows) {
        SCOPED_TRACE(std::string(HttpMethodName(row.method)) + " " + std::string(row.path));
        EXPECT_EQ(FunctionNameFromPath(row.method, row.path), std::string(row.expected));
    }
}

TEST(FunctionNameFromPathTest, MethodGivenByName) {
    EXPECT_EQ(FunctionNameFromPath(std::string_view("PURGE"), "/cache/{key}"), "PurgeCacheByKey");
    // The first letter is kept as "g" when the text is joined; it becomes "G" because the flag
    // starts set.
    EXPECT_EQ(FunctionNameFromPath(std::string_view("get"), "/a"), "GetA");
    // A one-letter method leaves an empty remainder to lower-case.
    EXPECT_EQ(FunctionNameFromPath(std::string_view("X"), "/a"), "XA");
}

TEST(FunctionNameFromPathTest, LongPathIsNotCut) {
    const std::string segment(5000, 'a');
    const std::string name = FunctionNameFromPath(HttpMethod::Get, "/" + segment + "/z");
    // Only the segment's first letter changes, so the result holds "Get", "A", 4999 times "a" and
    // "Z", 5004 characters in all.
    EXPECT_EQ(name, "GetA" + segment.substr(1) + "Z");
}

struct NormalizeRow {
    std::string_view input;
    std::string_view expected;
};

// "//" is longer than one character and shrinks to "/", while "/" alone is too short to lose
// anything.
constexpr NormalizeRow kNormalizeRows[] = {
    {"/gux-shutdown/v1/notification/", "/gux-shutdown/v1/notification"},
    {"/gux-shutdown/v1/notification", "/gux-shutdown/v1/notification"},
    {"/", "/"},
    {"", ""},
    {"a/", "a"},
    {"//", "/"},
    {"/a//", "/a/"},  // only one slash goes
};

TEST(NormalizeResourcePathTest, Table) {
    for (const NormalizeRow& row : kNormalizeRows) {
        SCOPED_TRACE(std::string(row.input));
        EXPECT_EQ(NormalizeResourcePath(row.input), std::string(row.expected));
    }
}

}  // namespace
}  // namespace Brox
