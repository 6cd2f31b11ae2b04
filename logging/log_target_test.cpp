#include "logging/log_target.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <stdio_ext.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/platform/platform.h"
#include "logging/console_log_targets.h"
#include "logging/log_api.h"
#include "logging/log_manager.h"
#include "logging/log_print.h"
#include "testing/capturing_log_target.h"
#include "testing/fresh_log_manager.h"

namespace Brox {
namespace {

using TestSupport::CapturingLogTarget;

constexpr LogLocalTime kMarch7 = {2019, 3, 7, 8, 5, 9, 42};

// The least a target class needs; it keeps the names of its bases.
struct MinimalTarget final : LogTarget {
    ~MinimalTarget() override { Detach(); }
    bool Write(const LogRecord&) override { return true; }
};
struct MinimalConsoleTarget final : BaseConsoleLogTarget {
    ~MinimalConsoleTarget() override { Detach(); }
    bool Write(const LogRecord&) override { return true; }
    void Flush() override {}
};

#if !defined(_WIN32)
// Runs `body` in a child process whose standard output is a pipe and returns what arrived
// through the pipe. The child reopens the stdout stream on the pipe, so that it starts afresh
// and fully buffered whatever the parent's stream had done (setvbuf on a stream that was used
// before is not reliable), and ends with _exit, which discards whatever the stdio buffer still
// holds (dropped explicitly first): only what was flushed arrives.
template <typename Body>
std::string StandardOutputOfChild(Body body) {
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    std::fflush(stdout);  // nothing of the parent's buffer is copied into the child
    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    if (child == 0) {
        close(ends[0]);
        if (dup2(ends[1], STDOUT_FILENO) < 0) {
            _exit(2);
        }
        close(ends[1]);
        if (std::freopen(nullptr, "w", stdout) == nullptr) {
            _exit(2);
        }
        body();
        // Drop what the buffer still holds before ending: _exit alone does not always discard
        // it (valgrind, for one, runs the C library's clean-up at exit, which flushes).
        __fpurge(stdout);
        _exit(0);
    }
    close(ends[1]);
    std::string received;
    char chunk[4096];
    for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        received.append(chunk, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return received;
}
#endif

class LogTargetTest : public TestSupport::FreshLogManagerTest {
protected:
    std::vector<LogTargetInterface*> List() { return LogManager::Existing()->Targets(); }
};

TEST_F(LogTargetTest, NewTargetsHaveTheInitialSettingsAndTheirClassNames) {
    MinimalTarget plain;
    MinimalConsoleTarget console;
    StdErrLogTarget stdErr;
    StdOutLogTarget stdOut;
    DebuggerConsoleLogTarget debugger;
    CapturingLogTarget capture(1);
    struct Row {
        LogTarget* target;
        const char* name;
    };
    const Row rows[] = {
        {&plain, "LogTarget"},
        {&console, "BaseConsoleLogTarget"},
        {&stdErr, "StdErrLogTarget"},
        {&stdOut, "StdOutLogTarget"},
        {&debugger, "DebuggerConsoleLogTarget"},
        {&capture, "CapturingLogTarget"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogTargetInterface* self = row.target->Interface();
        EXPECT_EQ(self->GetVersion(self), 1);
        EXPECT_STREQ(self->GetName(self), row.name);
        EXPECT_STREQ(self->GetFormat(self), "#D| #L| #G| #M");
        EXPECT_EQ(self->GetLevel(self), 1);
        EXPECT_EQ(self->GetIncludedGroups(self), 0u);
        EXPECT_EQ(self->GetExcludedGroups(self), 0u);
        EXPECT_FALSE(self->IsAttached(self));
    }
    EXPECT_EQ(stdOut.GetFlushAfterEachLine(), 0);
}

TEST_F(LogTargetTest, SetGroupsTakesTheExcludedBitsOutOfTheIncludedGroups) {
    struct Row {
        std::uint64_t included;
        std::uint64_t excluded;
        std::uint64_t wantIncluded;
        std::uint64_t wantExcluded;
    };
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    constexpr Row kRows[] = {
        {0x3, 0x2, 0x1, 0x2},
        {0x5, 0x0, 0x5, 0x0},
        {0x0, 0xFF, 0x0, 0xFF},
        {0x2, 0x2, 0x0, 0x2},
        {~std::uint64_t{0}, kTop, ~kTop, kTop},
    };
    MinimalTarget target;
    LogTargetInterface* self = target.Interface();
    for (const Row& row : kRows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.included << "/" << row.excluded);
        self->SetGroups(self, row.included, row.excluded);
        EXPECT_EQ(self->GetIncludedGroups(self), row.wantIncluded);
        EXPECT_EQ(self->GetExcludedGroups(self), row.wantExcluded);
    }
    self->SetLevel(self, -4);
    EXPECT_EQ(target.GetLevel(), -4);
}

TEST_F(LogTargetTest, AttachAndDetachChangeTheListOnce) {
    LogTargetInterface* stdErr = api_->GetStdErrTarget();
    LogTargetInterface* debugger = api_->GetDebuggerTarget();
    MinimalTarget target;
    LogTargetInterface* self = target.Interface();

    self->Attach(self);
    self->Attach(self);
    EXPECT_TRUE(self->IsAttached(self));
    EXPECT_EQ(List(), (std::vector<LogTargetInterface*>{stdErr, debugger, self}));
    self->Detach(self);
    self->Detach(self);
    EXPECT_FALSE(target.IsAttached());
    EXPECT_EQ(List(), (std::vector<LogTargetInterface*>{stdErr, debugger}));
}

TEST_F(LogTargetTest, ConfigureLeavesTheTargetAttachedAndLastWithItsSettings) {
    LogTargetInterface* stdErr = api_->GetStdErrTarget();
    LogTargetInterface* debugger = api_->GetDebuggerTarget();
    CapturingLogTarget first;
    CapturingLogTarget second;

    first.Configure({0, 0x3, 0x2, "first #G #M"});
    EXPECT_TRUE(first.IsAttached());
    EXPECT_EQ(first.GetLevel(), 0);
    EXPECT_EQ(first.GetIncludedGroups(), 0x1u);
    EXPECT_EQ(first.GetExcludedGroups(), 0x2u);
    EXPECT_STREQ(first.GetFormat(), "first #G #M");
    second.Configure({2, 0, 0, "second #M"});
    EXPECT_EQ(List(), (std::vector<LogTargetInterface*>{stdErr, debugger, first.Interface(),
                                                        second.Interface()}));

    // Configuring an attached target moves it to the end.
    first.Configure({0, 0x1, 0, "again #M"});
    EXPECT_EQ(List(), (std::vector<LogTargetInterface*>{stdErr, debugger, second.Interface(),
                                                        first.Interface()}));

    stdErr->Detach(stdErr);
    debugger->Detach(debugger);
    LogPrint(LogLevel::Error, 0x1, "m");
    EXPECT_EQ(first.Lines(), (std::vector<std::string>{"again m\n"}));
    EXPECT_EQ(second.Lines(), (std::vector<std::string>{"second m\n"}));
}

// Each built-in target writes the expanded line to its own output and reports success.
TEST_F(LogTargetTest, BuiltInTargetsWriteTheirLinesToTheirOutputs) {
    const LogRecord record{kMarch7, 1, 0x41, "hello"};
    const std::string line = "2019-03-07T08:05:09.042|   WARN| DBG;NET| hello\n";

    StdErrLogTarget stdErr;
    testing::internal::CaptureStderr();
    const bool errResult = stdErr.Write(record);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(errResult);
    EXPECT_EQ(err, line);

#if defined(_WIN32)
    StdOutLogTarget stdOut;
    testing::internal::CaptureStdout();
    const bool outResult = stdOut.Write(record);
    stdOut.Flush();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(outResult);
#else
    const std::string out = StandardOutputOfChild([&] {
        StdOutLogTarget stdOut;
        if (!stdOut.Write(record)) {
            _exit(3);
        }
        stdOut.Flush();
    });
#endif
    EXPECT_EQ(out, line);

    std::vector<std::string> seen;
    Platform::SetDebuggerObserver(
        [](const char* text, void* context) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(text);
        },
        &seen);
    DebuggerConsoleLogTarget debugger;
    EXPECT_TRUE(debugger.Write(record));
    debugger.Flush();
    Platform::SetDebuggerObserver(nullptr, nullptr);
    EXPECT_EQ(seen, std::vector<std::string>{line});
}

// The standard-output target flushes standard output after each line when its switch is 1,
// and only then: written into a pipe, the line arrives although the process ends without
// flushing; with any other value it stays in the stdio buffer until Flush.
TEST_F(LogTargetTest, StdOutFlushesAfterEachLineOnlyWhenTheSwitchIsOne) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a child process made by fork; runs in the POSIX builds";
#else
    const LogRecord record{kMarch7, 1, 0x41, "hello"};
    const std::string line = "2019-03-07T08:05:09.042|   WARN| DBG;NET| hello\n";
    struct Row {
        std::int32_t flushAfterEachLine;
        bool flushAtTheEnd;
        std::string expected;
    };
    const Row kRows[] = {
        {1, false, line + line}, {0, false, ""},         {2, false, ""},
        {-1, false, ""},         {0, true, line + line},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.flushAfterEachLine);
        SCOPED_TRACE(row.flushAtTheEnd);
        const std::string out = StandardOutputOfChild([&] {
            StdOutLogTarget stdOut;
            stdOut.SetFlushAfterEachLine(row.flushAfterEachLine);
            stdOut.Write(record);
            stdOut.Write(record);
            if (row.flushAtTheEnd) {
                stdOut.Flush();
            }
        });
        EXPECT_EQ(out, row.expected);
    }
#endif
}

TEST_F(LogTargetTest, CapturingTargetKeepsLinesUpToItsCapacityAndCountsTheRest) {
    CapturingLogTarget capture(2);
    const LogRecord one{kMarch7, 1, 0, "one"};
    const LogRecord two{kMarch7, 1, 0, "two"};
    const LogRecord three{kMarch7, 1, 0, "three"};
    capture.Configure({0, 0, 0, "#M"});
    EXPECT_TRUE(capture.Write(one));
    EXPECT_TRUE(capture.Write(two));
    EXPECT_TRUE(capture.Write(three));
    capture.Flush();
    EXPECT_EQ(capture.Writes(), 3u);
    EXPECT_EQ(capture.KeptLines(), 2u);
    EXPECT_EQ(capture.Flushes(), 1u);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"one\n", "two\n"}));
    EXPECT_EQ(capture.Line(2), "");
}

}  // namespace
}  // namespace Brox
