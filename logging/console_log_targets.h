// The console targets: BaseConsoleLogTarget and the three built-in targets the log manager
// creates (standard error, standard output, the debugger's output).
//
// A console target's Write expands its line format for the record into a 4096-byte buffer on
// the stack (FormatLine, line_format.h), then takes the target's lock and hands the line to the
// protected WriteLine hook; it returns true whatever the output did. Flush takes the lock and
// calls FlushOutput. Nothing is allocated on the write path.
//
// Ownership: the manager owns its three built-in targets; other console targets belong to
// whoever created them. Every console target is detached when it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>

#include "logging/log_target.h"

namespace Brox {

class BaseConsoleLogTarget : public LogTarget {
public:
    ~BaseConsoleLogTarget() override;

    const char* GetName() const noexcept override;
    // Formats the line, then writes it under the target's lock. Always returns true.
    bool Write(const LogRecord& record) final;
    void Flush();

protected:
    // Called with the target's lock held; `line` ends with a line feed.
    virtual void WriteLine(const char* line) = 0;
    virtual void FlushOutput() = 0;
};

// Writes each line to the process's standard error stream.
class StdErrLogTarget final : public BaseConsoleLogTarget {
public:
    ~StdErrLogTarget() override;
    const char* GetName() const noexcept override;

protected:
    void WriteLine(const char* line) override;
    void FlushOutput() override;
};

// Writes each line to standard output, flushing after each line when the switch is 1.
class StdOutLogTarget final : public BaseConsoleLogTarget {
public:
    ~StdOutLogTarget() override;
    const char* GetName() const noexcept override;

    void SetFlushAfterEachLine(std::int32_t value) noexcept;
    std::int32_t GetFlushAfterEachLine() const noexcept;

protected:
    void WriteLine(const char* line) override;
    void FlushOutput() override;

private:
    std::atomic<std::int32_t> flushAfterEachLine_{0};
};

// Hands each line to the debugger's output (Brox::Platform::DebuggerOutput); Flush does
// nothing.
class DebuggerConsoleLogTarget final : public BaseConsoleLogTarget {
public:
    ~DebuggerConsoleLogTarget() override;
    const char* GetName() const noexcept override;

protected:
    void WriteLine(const char* line) override;
    void FlushOutput() override;
};

}  // namespace Brox
