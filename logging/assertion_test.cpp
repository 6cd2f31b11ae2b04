#include "logging/assertion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log_api.h"
#include "logging/log_manager.h"
#include "logging/log_print.h"
#include "testing/capturing_log_target.h"
#include "testing/fresh_log_manager.h"

namespace Brox {
namespace {

using TestSupport::CapturingLogTarget;

TEST(AssertionText, PartsAppearOnlyWhenGiven) {
    struct Row {
        const char* expression;
        const char* description;
        const char* file;
        std::int32_t line;
        const char* function;
        const char* expected;
        const char* rule;
    };
    // The blank lines belong to the parts. A description brings two line feeds in front of it even
    // without an expression, so a description alone follows four line feeds, while an expression
    // alone follows the headline's two.
    constexpr Row kRows[] = {
        {nullptr, nullptr, nullptr, 0, nullptr, "Assertion failed!\n\n", "nothing given"},
        {"", "", "", 0, "", "Assertion failed!\n\n", "empty texts count as not given"},
        {nullptr, "why", nullptr, 0, nullptr, "Assertion failed!\n\n\n\nDescription: why",
         "only a description"},
        {nullptr, nullptr, "f.cpp", 12, nullptr, "Assertion failed!\n\nFile: f.cpp\nLine: 12\n\n",
         "a file and a line"},
        {nullptr, nullptr, nullptr, -3, nullptr, "Assertion failed!\n\nLine: -3\n\n",
         "a negative line is still a line"},
        {nullptr, nullptr, nullptr, 0, "Run", "Assertion failed!\n\nFunction: Run\n\n",
         "only a function"},
        {"0x12000000", nullptr, nullptr, 0, nullptr, "Assertion failed!\n\nExpression: 0x12000000",
         "an identification code as the expression"},
        {"x > 0", "why", "a.cpp", 7, "Fn",
         "Assertion failed!\n\nFile: a.cpp\nLine: 7\n\nFunction: Fn\n\nExpression: x > 0\n\n"
         "Description: why",
         "every part, in order"},
        {"100% sure", nullptr, nullptr, 0, nullptr, "Assertion failed!\n\nExpression: 100% sure",
         "percent signs are plain text"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.rule);
        char text[kLogMessageCapacity];
        const std::size_t length = BuildAssertionText(
            text, sizeof text, row.expression, row.description, row.file, row.line, row.function);
        EXPECT_STREQ(text, row.expected);
        // The returned length leaves out the NUL: the bare headline gives 17 characters and two
        // line feeds, so 19.
        EXPECT_EQ(length, std::string(row.expected).size());
    }
}

TEST(AssertionText, LongPartsAreCutToTheBuffer) {
    const std::string description(5000, 'd');
    // Four marker bytes lie beyond the size passed on, so a write past the end shows up in the
    // loop below.
    std::vector<char> buffer(kLogMessageCapacity + 4, '\x7f');
    const std::size_t length = BuildAssertionText(buffer.data(), kLogMessageCapacity, nullptr,
                                                  description.c_str(), nullptr, 0, nullptr);
    EXPECT_EQ(length, kLogMessageCapacity - 1);
    EXPECT_EQ(std::string(buffer.data()).size(), kLogMessageCapacity - 1);
    for (std::size_t i = kLogMessageCapacity; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], '\x7f');
    }
}

class ReportAssertionTest : public TestSupport::FreshLogManagerTest {
protected:
    void SetUp() override {
        FreshLogManagerTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        LogTargetInterface* stdErr = api_->GetStdErrTarget();
        stdErr->Detach(stdErr);
        LogTargetInterface* debugger = api_->GetDebuggerTarget();
        debugger->Detach(debugger);
        capture_.Configure({0, 0, 0, "#L|#G|#M"});
    }

    CapturingLogTarget capture_;
};

TEST_F(ReportAssertionTest, ReportIsLoggedAtErrorInGroupDbgAsItStands) {
    // The percent sign has to survive, so the text must not be used as a printf format. The line
    // feed at the end of the expected line comes from FormatLine.
    ReportAssertion("a % b == 0", nullptr, "x.cpp", 3, nullptr);
    EXPECT_EQ(
        capture_.Lines(),
        (std::vector<std::string>{
            " ERROR|DBG|Assertion failed!\n\nFile: x.cpp\nLine: 3\n\nExpression: a % b == 0\n"}));
}

TEST_F(ReportAssertionTest, ReportGoesThroughTheLogFilters) {
    // Reports have level 2, so a minimum of 3 stops them. Going back to 1 leaves the group mask as
    // the sole reason for the second silence.
    api_->SetMinLevel(3);
    ReportAssertion("x", nullptr, nullptr, 0, nullptr);
    api_->SetMinLevel(1);
    api_->SetSuppressedGroups(kLogGroupDbg);
    ReportAssertion("x", nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(capture_.Writes(), 0u);
    api_->SetSuppressedGroups(0);
    ReportAssertion("x", nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(capture_.Writes(), 1u);
}

}  // namespace
}  // namespace Brox
