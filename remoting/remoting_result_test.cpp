/*
 * Turns RemotingResult objects into packed HostResponse records and checks the fields written, who
 * owns them and what releasing them leaves. Each test value-initializes a record, passes it to
 * ResetResponse, fills it with FillResponse or SetResponseError, and gives it back through the
 * record's own release function. Scalar fields are copied out with Read before they are compared,
 * since the comparison macros take their arguments by reference. CountingStream serves as a
 * result's body and counts its live instances, and AllZero checks that a released record holds
 * nothing any more.
 */
#include "remoting/remoting_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/memory/counting_allocator.h"
#include "remoting/host_response.h"
#include "remoting/remoting_messages.h"
#include "testing/allocation_failure_driver.h"
#include "testing/host_call.h"
#include "testing/read_field.h"
#include "testing/same_value.h"

namespace Brox {
namespace {

using TestSupport::Read;  // a packed host record's field by value

// A body of `size` bytes of 'x', delivered in chunks of at most the caller's capacity; counts
// its instances so tests see when it is destroyed.
class CountingStream final : public RemotingBodyStream {
public:
    explicit CountingStream(uint32_t size) : size_(size) { ++alive; }
    ~CountingStream() override { --alive; }

    // `length` is the buffer's capacity on entry and the number of bytes written on return. With
    // size_ = 10 and a capacity of 8, the first call writes 8 bytes and sets `more`; the second
    // writes min(8, 10 - 8) = 2 and clears it. A call after the end writes 0 bytes and still
    // returns true.
    bool Read(void* buffer, uint32_t* length, bool* more) override {
        // offset_ grows by at most what is left, so it never passes size_ and this unsigned
        // subtraction cannot wrap.
        const uint32_t n = std::min(*length, size_ - offset_);
        std::memset(buffer, 'x', n);
        offset_ += n;
        *length = n;
        *more = offset_ < size_;
        return true;
    }
    uint32_t Size() const override { return size_; }

    // Shared by all instances and not reset between tests, so a test that creates a stream must
    // see it destroyed before its own end.
    static inline int alive = 0;

private:
    uint32_t size_;
    uint32_t offset_ = 0;
};

// Goes through the record byte by byte instead of field by field, so a pointer, count or flag left
// set by a release is found even if no test names that field.
bool AllZero(const HostResponse& response) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&response);
    for (std::size_t i = 0; i < sizeof(HostResponse); ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(RemotingResponse, SuccessfulResultWithoutContentTypeOrHeaders) {
    RemotingResult result;
    result.result.SetSigned(5);
    result.statusCode = 200;
    HostResponse response{};
    ResetResponse(&response);
    FillResponse(&response, result, nullptr);

    EXPECT_EQ(Read(response.error), nullptr);
    EXPECT_EQ(Read(response.value.tag), static_cast<uint32_t>(BROX_HOST_VALUE_SIGNED));
    EXPECT_EQ(Read(response.value.payload.signedValue), 5);
    EXPECT_EQ(Read(response.statusCode), 200u);
    ASSERT_NE(Read(response.contentType), nullptr);
    EXPECT_STREQ(response.contentType, "");
    // Compares addresses, not text: an empty heap copy would pass the string comparison above, but
    // the record must point at the shared constant itself.
    EXPECT_EQ(Read(response.contentType), kEmptyContentType);
    EXPECT_EQ(Read(response.headers), nullptr);
    EXPECT_EQ(Read(response.headerCount), 0u);
    EXPECT_EQ(Read(response.stream), nullptr);
    EXPECT_EQ(Read(response.release), &ReleaseResponse);

    // The static "" is not freed (a free of it would crash under the sanitizers), and a second
    // release finds a zeroed record.
    response.release(&response);
    EXPECT_TRUE(AllZero(response));
    // Called by name because the first release zeroed the record's own release pointer along with
    // the rest.
    ReleaseResponse(&response);
    EXPECT_TRUE(AllZero(response));
}

TEST(RemotingResponse, HintsStatusContentTypeAndHeadersAreCopied) {
    struct Row {
        uint32_t hintCode;
        uint32_t written;
    };
    // Codes 0 to 3 pass through unchanged; 4, the first value above them, and the largest uint32_t
    // are both written as 0.
    constexpr Row kRows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {0xFFFFFFFFu, 0}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.hintCode);
        RemotingResult result;
        result.hintByte = 0xA5;
        result.hintCode = row.hintCode;
        result.statusCode = 201;
        result.contentType = "application/json";
        // Inserted in reverse order of name, so the checks below show that the header array comes
        // out sorted by name and not in order of insertion.
        result.headers["X-Second"] = "2";
        result.headers["A-First"] = "1";
        HostResponse response{};
        ResetResponse(&response);
        FillResponse(&response, result, nullptr);
        EXPECT_EQ(Read(response.hintByte), 0xA5);
        EXPECT_EQ(Read(response.hintCode), row.written);
        EXPECT_EQ(Read(response.statusCode), 201u);
        EXPECT_STREQ(response.contentType, "application/json");
        // Stops the test here on a wrong count, because the next lines index the first two
        // headers.
        ASSERT_EQ(Read(response.headerCount), 2u);
        EXPECT_STREQ(response.headers[0].name, "A-First");
        EXPECT_STREQ(response.headers[0].value, "1");
        EXPECT_STREQ(response.headers[1].name, "X-Second");
        EXPECT_STREQ(response.headers[1].value, "2");
        response.release(&response);
        EXPECT_TRUE(AllZero(response));
    }
}

TEST(RemotingResponse, FailedResultCarriesItsMessageAndStatus) {
    struct Row {
        const char* name;
        uint32_t status;
    };
    // A status of 0 must stay 0: an error does not put a status of its own in the record.
    constexpr Row kRows[] = {{"no status set", 0}, {"status set", 404}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        RemotingResult result;
        result.statusCode = row.status;
        result.SetError("No shutdown notifications are currently active.");
        HostResponse response{};
        ResetResponse(&response);
        FillResponse(&response, result, nullptr);
        ASSERT_NE(Read(response.error), nullptr);
        EXPECT_STREQ(response.error, "No shutdown notifications are currently active.");
        // 1 marks the message as a copy that the record owns and its release frees; the static
        // out-of-memory text further down carries 0.
        EXPECT_EQ(Read(response.errorOwned), 1);
        EXPECT_EQ(Read(response.value.tag), 0u);
        EXPECT_EQ(Read(response.statusCode), row.status);
        response.release(&response);
    }
}

TEST(RemotingResponse, SetResponseErrorReleasesTheValueFirst) {
    HostResponse response{};
    ResetResponse(&response);
    RemotingResult result;
    result.result.Member("a").SetString("some text");
    FillResponse(&response, result, nullptr);
    // Makes sure there is a heap-backed value to drop; with an empty value the check after
    // SetResponseError would prove nothing.
    ASSERT_EQ(Read(response.value.tag), static_cast<uint32_t>(BROX_HOST_VALUE_STRUCTURE));

    SetResponseError(&response, "first");
    EXPECT_EQ(Read(response.value.tag), 0u);
    SetResponseError(&response, "second");  // the first message is freed, not leaked
    EXPECT_STREQ(response.error, "second");
    EXPECT_EQ(Read(response.errorOwned), 1);
    response.release(&response);
}

TEST(RemotingResponse, SetResponseErrorWithoutMemoryStillMarksTheFailure) {
    HostResponse response{};
    ResetResponse(&response);
    {
        // The inner block ends the refusals before the checks, so the assertions and the release
        // run with normal allocation.
        Memory::FailingAllocations failing(1, /*failAfter=*/true);
        SetResponseError(&response, "a message that cannot be copied");
    }
    ASSERT_NE(Read(response.error), nullptr);
    // The text that could not be copied is replaced by a constant that needs no allocation, so the
    // error pointer is non-null and the failure stays visible.
    EXPECT_STREQ(response.error, RemotingMessages::kOutOfMemory);
    EXPECT_EQ(Read(response.errorOwned), 0);
    response.release(&response);  // must not free the static text
    EXPECT_TRUE(AllZero(response));
}

TEST(RemotingResponse, BodyStreamMovesToTheResponseAndForwards) {
    RemotingResult result;
    // Ten bytes against the eight-byte buffer below force two reads, one with more to come and one
    // that ends the body.
    result.body = std::make_unique<CountingStream>(10);
    HostResponse response{};
    ResetResponse(&response);
    FillResponse(&response, result, nullptr);
    // Ownership has moved: from here on the stream is destroyed through streamRelease and no
    // longer by the result's unique_ptr.
    EXPECT_EQ(result.body, nullptr);
    ASSERT_NE(Read(response.stream), nullptr);
    EXPECT_EQ(Read(response.streamLength), 10u);
    ASSERT_EQ(Read(response.streamRead), &StreamRead);
    ASSERT_EQ(Read(response.streamRelease), &StreamRelease);

    char buffer[8];
    uint32_t length = sizeof buffer;
    bool more = false;
    ASSERT_TRUE(response.streamRead(response.stream, buffer, &length, &more));
    EXPECT_EQ(length, 8u);
    EXPECT_TRUE(more);
    // The call above overwrote `length` with its count, so the capacity is set again before the
    // next read; 10 - 8 = 2 bytes are left.
    length = sizeof buffer;
    ASSERT_TRUE(response.streamRead(response.stream, buffer, &length, &more));
    EXPECT_EQ(length, 2u);
    EXPECT_FALSE(more);

    // Reading to the end does not destroy the stream; only the explicit streamRelease does, before
    // the record itself is released.
    EXPECT_EQ(CountingStream::alive, 1);
    response.streamRelease(response.stream);
    EXPECT_EQ(CountingStream::alive, 0);
    StreamRelease(nullptr);  // nothing happens for a null object
    response.release(&response);
}

// Every allocation of FillResponse refused in turn: the refusal escapes as std::bad_alloc, the
// response's own release function frees what was placed into it by then and zeroes the record,
// and a run that was not refused fills what the reference filled.
TEST(RemotingResponse, AllocationFailureAtAnyPointLeavesAReleasableResponse) {
    struct Filled {
        bool threw = false;
        TestSupport::HostAnswer answer;  // read out of the response when nothing was thrown
    };
    const auto sweep = TestSupport::SweepAllocationFailures(
        [](TestSupport::FailureScope& scope) {
            RemotingResult result;
            result.result.Member("name").SetString("a name long enough to need the heap");
            result.result.Member("list").Element(2).SetString("third");
            result.contentType = "application/json";
            result.headers["h1"] = "v1";
            result.headers["h2"] = "v2";
            HostResponse response{};
            ResetResponse(&response);
            Filled filled;
            // Only FillResponse runs inside the scope, so building the result and reading the
            // answer are not subject to the refusals. The exception is caught inside as well and
            // leaves the scope as a flag.
            scope([&] {
                try {
                    FillResponse(&response, result, nullptr);
                } catch (const std::bad_alloc&) {
                    filled.threw = true;
                }
            });
            // Holds after an exception too: the caller needs this pointer to free a half-filled
            // record.
            EXPECT_EQ(Read(response.release), &ReleaseResponse);
            if (filled.threw) {
                response.release(&response);
            } else {
                filled.answer = TestSupport::ReadAnswer(response);  // releases it too
            }
            EXPECT_TRUE(AllZero(response));
            return filled;
        },
        [](const Filled& got, const Filled& reference, const TestSupport::Refusal& refusal) {
            ASSERT_FALSE(reference.threw);
            // Ties the exception to the refusal in both directions: a refused allocation must not
            // be swallowed, and nothing may be thrown without one.
            EXPECT_EQ(got.threw, refusal.refused);
            // After an exception `answer` was never read from the record, so there is nothing to
            // compare.
            if (got.threw) {
                return;
            }
            EXPECT_FALSE(got.answer.failed) << got.answer.error;
            EXPECT_EQ(got.answer.status, reference.answer.status);
            EXPECT_EQ(got.answer.contentType, "application/json");
            EXPECT_EQ(got.answer.headers, reference.answer.headers);
            EXPECT_TRUE(TestSupport::Same(got.answer.value, reference.answer.value));
        });
    // The value's two member arrays and two texts, the content type, the header array and its
    // four texts: every one of them refused once.
    EXPECT_GE(sweep.refusals, 9u);
}

}  // namespace
}  // namespace Brox
