#include "remoting/http_method.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace Brox {
namespace {

struct MethodRow {
    std::uint32_t hostCode;
    HttpMethod method;  // what the host code reads as
    const char* name;   // the name of that method
};

constexpr MethodRow kMethodRows[] = {
    {0, HttpMethod::None, ""},           {1, HttpMethod::Delete, "DELETE"},
    {2, HttpMethod::Get, "GET"},         {3, HttpMethod::Head, "HEAD"},
    {4, HttpMethod::Options, "OPTIONS"}, {5, HttpMethod::Patch, "PATCH"},
    {6, HttpMethod::Post, "POST"},       {7, HttpMethod::Put, "PUT"},
    {8, HttpMethod::Other, ""},           // the name travels beside the code
    {9, HttpMethod::None, ""},            // outside the table
    {0x80000000u, HttpMethod::None, ""},  // negative as a signed code
    {0xFFFFFFFFu, HttpMethod::None, ""},
};

TEST(HttpMethodTest, HostCodesAndNames) {
    for (const MethodRow& row : kMethodRows) {
        SCOPED_TRACE(row.hostCode);
        const HttpMethod method = HttpMethodFromHost(row.hostCode);
        EXPECT_EQ(method, row.method);
        EXPECT_EQ(std::string(HttpMethodName(method)), row.name);
    }
}

TEST(HttpMethodTest, NameOfValueOutsideTheEnumerationIsEmpty) {
    for (const std::int32_t raw : {-1, 9, 100}) {
        SCOPED_TRACE(raw);
        const char* name = HttpMethodName(static_cast<HttpMethod>(raw));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "");
    }
}

}  // namespace
}  // namespace Brox
