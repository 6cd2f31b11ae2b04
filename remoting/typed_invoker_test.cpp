#include "remoting/typed_invoker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/function_invoker.h"
#include "remoting/remoting_request.h"
#include "remoting/remoting_result.h"

namespace Brox {
namespace {

// The byte offset in the table of virtual functions that a pointer to a virtual member
// function names. Under the Itanium C++ ABI (GCC and Clang, on Linux and with MinGW on the
// target) such a pointer holds 1 + that offset in its first word.
template <typename Member>
std::ptrdiff_t SlotOffset(Member member) {
    std::ptrdiff_t word = 0;
    static_assert(sizeof(Member) >= sizeof word);
    std::memcpy(&word, &member, sizeof word);
    return word - 1;
}

// Adds one virtual operation after everything FunctionInvoker declares.
class ExtendedInvoker : public FunctionInvoker {
public:
    virtual int Extra() { return 0; }
};

TEST(FunctionInvokerTest, VirtualOperationsKeepTheirSlotOrder) {
#if defined(__GNUC__) && !defined(_MSC_VER)
    constexpr std::ptrdiff_t kSlot = sizeof(void*);
    EXPECT_EQ(SlotOffset(&FunctionInvoker::PrepareArguments), 0 * kSlot);
    EXPECT_EQ(SlotOffset(&FunctionInvoker::Invoke), 1 * kSlot);
    EXPECT_EQ(SlotOffset(&FunctionInvoker::ReleaseArguments), 2 * kSlot);
    EXPECT_EQ(SlotOffset(&FunctionInvoker::ResultType), 3 * kSlot);
    EXPECT_EQ(SlotOffset(&FunctionInvoker::RawRequestType), 4 * kSlot);
    // The destructor comes last: its two entries (complete and deleting) fill slots 5 and 6, so
    // a derived class's first own operation lands in slot 7.
    EXPECT_EQ(SlotOffset(&ExtendedInvoker::Extra), 7 * kSlot);
#else
    GTEST_SKIP() << "slot offsets are read the Itanium C++ ABI's way";
#endif
}

struct Reply {
    int32_t code = 0;
};

TEST(TypedInvokerTest, RawRequestAndResultTypesOfTheCallable) {
    const auto plain = [](int32_t n) { return n; };
    const auto raw = [](const RemotingRequest& request, int32_t) { return request.path; };
    const auto transport = [](HttpBaseTransport::Request request) { (void)request; };
    const auto reply = [] { return RemotingResult{}; };
    const TypedInvoker<decltype(plain)> plainInvoker(plain, nullptr, nullptr);
    const TypedInvoker<decltype(raw)> rawInvoker(raw, nullptr, nullptr);
    const TypedInvoker<decltype(transport)> transportInvoker(transport, nullptr, nullptr);
    const TypedInvoker<decltype(reply)> replyInvoker(reply, nullptr, nullptr);

    EXPECT_EQ(plainInvoker.RawRequestType(), StaticType::Identity<void>());
    EXPECT_EQ(rawInvoker.RawRequestType(), StaticType::Identity<RemotingRequest>());
    EXPECT_EQ(transportInvoker.RawRequestType(), StaticType::Identity<RemotingRequest>());
    EXPECT_EQ(replyInvoker.RawRequestType(), StaticType::Identity<void>());

    EXPECT_EQ(plainInvoker.ResultType(), StaticType::Identity<int32_t>());
    EXPECT_EQ(rawInvoker.ResultType(), StaticType::Identity<std::string>());
    EXPECT_EQ(transportInvoker.ResultType(), StaticType::Identity<void>());
    EXPECT_EQ(replyInvoker.ResultType(), StaticType::Identity<RemotingResult>());
}

}  // namespace
}  // namespace Brox
