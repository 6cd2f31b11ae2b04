// Golden timelines compared by form, and the unified diff shown when they differ.
#include "tools/gux-host/golden.h"

#include <gtest/gtest.h>

#include <string>

namespace Brox::GuxHost {
namespace {

TEST(GoldenTest, OnlyTheMemoryLinesFiguresAreLeftOut) {
    struct Row {
        const char* line;
        const char* form;
    };
    constexpr Row kRows[] = {
        // The text memory line: every run of digits, the time's too, is one figure.
        {"   96.500  memory     peak 61896 bytes (415 blocks), live after Shutdown 136 bytes",
         "   N.N  memory     peak N bytes (N blocks), live after Shutdown N bytes"},
        // The JSON Lines record.
        {R"({"time":1.5,"type":"memory","peakLiveBytes":80064})",
         R"({"time":N.N,"type":"memory","peakLiveBytes":N})"},
        // Any other line keeps its figures, also one that mentions memory elsewhere.
        {"   30.000  log        Always  memory 12", "   30.000  log        Always  memory 12"},
        {"memory     peak 1 bytes", "memory     peak 1 bytes"},  // no time column: no memory line
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(GoldenForm(row.line), row.form);
    }
}

TEST(GoldenTest, TimelinesThatAgreeInFormHaveNoDiff) {
    const std::string golden = "    0.000  start      x\n    1.000  memory     peak 10 bytes\n";
    EXPECT_EQ(GoldenDiff(golden, golden, "g", "r"), "");
    // Other figures in the memory line, Windows line ends, no final line end.
    EXPECT_EQ(GoldenDiff(golden, "    0.000  start      x\r\n    1.000  memory     peak 99 bytes",
                         "g", "r"),
              "");
}

TEST(GoldenTest, ADifferenceShowsAsAUnifiedDiffWithThreeLinesOfContext) {
    std::string golden, run;
    for (int i = 1; i <= 20; ++i) {
        golden += "line " + std::to_string(i) + "\n";
        // The run changes line 5, drops line 12 and adds a line after line 20.
        if (i != 12) {
            run += (i == 5 ? std::string("line five") : "line " + std::to_string(i)) + "\n";
        }
    }
    run += "line 21\n";
    EXPECT_EQ(GoldenDiff(golden, run, "golden.timeline", "this run"),
              "--- golden.timeline\n"
              "+++ this run\n"
              "@@ -2,14 +2,13 @@\n"  // two changes 7 lines apart share a hunk
              " line 2\n line 3\n line 4\n"
              "-line 5\n"
              "+line five\n"
              " line 6\n line 7\n line 8\n line 9\n line 10\n line 11\n"
              "-line 12\n"
              " line 13\n line 14\n line 15\n"
              "@@ -18,3 +17,4 @@\n"
              " line 18\n line 19\n line 20\n"
              "+line 21\n");
}

TEST(GoldenTest, AnEmptySideCountsFromTheLineBeforeIt) {
    EXPECT_EQ(GoldenDiff("", "a\n", "g", "r"), "--- g\n+++ r\n@@ -0,0 +1,1 @@\n+a\n");
    EXPECT_EQ(GoldenDiff("a\nb\n", "a\n", "g", "r"), "--- g\n+++ r\n@@ -1,2 +1,1 @@\n a\n-b\n");
}

}  // namespace
}  // namespace Brox::GuxHost
