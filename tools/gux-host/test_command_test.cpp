// The JUnit report of `gux-host test`: what XML can hold, and one test case per scenario.
#include "tools/gux-host/test_command.h"

#include <gtest/gtest.h>

#include <string>

namespace Brox::GuxHost {
namespace {

TEST(TestCommandTest, TextIsMadeSafeForXml) {
    struct Row {
        std::string text;
        std::string escaped;
    };
    const Row kRows[] = {
        {"a < b && c > \"d\" 'e'", "a &lt; b &amp;&amp; c &gt; &quot;d&quot; &apos;e&apos;"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},                  // the three allowed controls
        {std::string("nul\0bell\a", 9), "nul\uFFFDbell\uFFFD"},  // other controls
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82"},
        {"\xFF lone \xC3", "\uFFFD lone \uFFFD"},        // no UTF-8; cut short at the end
        {"\xC0\xAF overlong", "\uFFFD\uFFFD overlong"},  // an overlong "/"
        {"\xED\xA0\x80 surrogate", "\uFFFD\uFFFD\uFFFD surrogate"},
        {"\xEF\xBF\xBE noncharacter", "\uFFFD\uFFFD\uFFFD noncharacter"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.escaped);
        EXPECT_EQ(XmlEscape(row.text), row.escaped);
    }
}

TEST(TestCommandTest, AFailedScenarioCarriesItsFailuresAndTheTimelinesTail) {
    ScenarioVerdict passed;
    passed.file = "scenarios/ok.yaml";
    passed.passed = true;
    ScenarioVerdict failed;
    failed.file = "x.yaml";
    failed.failures = {"x.yaml:3: step 1 (expect): expected log line \"<a>\"; came instead:\n  b",
                       "protocol violation: late call"};
    for (int i = 1; i <= 30; ++i) {
        failed.timeline += "line " + std::to_string(i) + "\n";
    }
    const std::string xml = JunitXml({passed, failed});
    EXPECT_NE(xml.find("<testsuites name=\"gux-host test\" tests=\"2\" failures=\"1\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase classname=\"scenarios\" name=\"ok.yaml\" "
                       "file=\"scenarios/ok.yaml\"/>"),
              std::string::npos)
        << xml;
    // The message is the first failure's first line; the text holds every failure.
    EXPECT_NE(xml.find("<testcase classname=\".\" name=\"x.yaml\" file=\"x.yaml\">\n      "
                       "<failure message=\"x.yaml:3: step 1 (expect): expected log line "
                       "&quot;&lt;a&gt;&quot;; came instead:\">x.yaml:3:"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("protocol violation: late call\n"), std::string::npos);
    // The last kTimelineTail lines of the timeline, and no earlier one.
    EXPECT_NE(xml.find("line 11\nline 12\n"), std::string::npos);
    EXPECT_NE(xml.find("line 30\n</failure>"), std::string::npos);
    EXPECT_EQ(xml.find("line 10\n"), std::string::npos);
}

}  // namespace
}  // namespace Brox::GuxHost
