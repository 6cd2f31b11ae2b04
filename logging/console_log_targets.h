// The console targets: BaseConsoleLogTarget and the three built-in targets the log manager
// creates (standard error, standard output, the debugger's output).
//
// BaseConsoleLogTarget adds Flush to LogTarget's virtual operations and leaves Write and Flush
// abstract. Each built-in target's Write expands its line format for the record into a
// 4096-byte buffer on the stack (FormatRecord, with FormatLine of line_format.h), then takes the
// target's lock, hands the line to its output and returns true whatever the output did; its
// Flush flushes that output under the lock. Nothing is allocated on the write path.
//
// Ownership: the manager owns its three built-in targets; other console targets belong to
// whoever created them. Every console target is detached when it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>

#include "logging/line_format.h"
#include "logging/log_target.h"

namespace Brox {

class BaseConsoleLogTarget : public LogTarget {
public:
    // Detaches the target before its members go.
    ~BaseConsoleLogTarget() override;

    const char* GetName() const noexcept override;
    bool Write(const LogRecord& record) override = 0;
    // The sixth virtual operation: flushes the target's output.
    virtual void Flush() = 0;

protected:
    // Expands the target's format for `record` into `line`, which ends with a line feed.
    void FormatRecord(const LogRecord& record, char (&line)[kLogLineCapacity]) const noexcept;
};

// Writes each line to the process's standard error stream.
class StdErrLogTarget final : public BaseConsoleLogTarget {
public:
    ~StdErrLogTarget() override;
    const char* GetName() const noexcept override;
    // Formats the line and writes it to standard error under the target's lock; returns true.
    bool Write(const LogRecord& record) override;
    // Flushes standard error.
    void Flush() override;
};

// Writes each line to standard output, flushing it after each line when the switch equals 1.
class StdOutLogTarget final : public BaseConsoleLogTarget {
public:
    ~StdOutLogTarget() override;
    const char* GetName() const noexcept override;
    // Formats the line and writes it to standard output under the target's lock, then flushes
    // standard output when the flush-after-each-line switch is 1; returns true.
    bool Write(const LogRecord& record) override;
    // Flushes standard output.
    void Flush() override;

    // The flush-after-each-line switch (initially 0; only the value 1 flushes).
    void SetFlushAfterEachLine(std::int32_t value) noexcept;
    std::int32_t GetFlushAfterEachLine() const noexcept;

private:
    std::atomic<std::int32_t> flushAfterEachLine_{0};
};

// Hands each line to the debugger's output (Brox::Platform::DebuggerOutput); Flush does
// nothing.
class DebuggerConsoleLogTarget final : public BaseConsoleLogTarget {
public:
    ~DebuggerConsoleLogTarget() override;
    const char* GetName() const noexcept override;
    bool Write(const LogRecord& record) override;
    void Flush() override;
};

}  // namespace Brox
