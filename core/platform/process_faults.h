// What ends or interrupts the running process, for programs that run plugin code they do not
// trust (gux-host): a fault of the code it runs, and the user's request to stop. On Linux and
// the like the faults are the signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (taken on a
// stack of their own, so that a stack overflow is reported too) and the stop requests SIGINT
// and SIGTERM; on Windows a fault is a structured exception that nothing handled (an access
// violation, a stack overflow, ...) and a stop request a console control event (Ctrl-C,
// Ctrl-Break, the console closing).
//
// Handlers run in signal or exception context: they may only use async-signal-safe means (the
// two writes and ExitNow below, setting a lock-free atomic). A fault handler should end the
// process; when it returns, the fault ends the process as it would have without it.
//
// Process-wide; installing again replaces the handler.
#pragma once

#include <cstddef>

namespace Brox::Platform {

// `fault` names what happened: "SIGSEGV", "access violation (0xC0000005)".
using FaultHandler = void (*)(const char* fault) noexcept;
void InstallFaultHandler(FaultHandler handler) noexcept;

// `request` names it: "SIGINT", "SIGTERM", "Ctrl-C".
using StopHandler = void (*)(const char* request) noexcept;
void InstallStopHandler(StopHandler handler) noexcept;

// Unbuffered writes of the whole text to the standard output and error (write / WriteFile);
// the standard error as it was when InstallFaultHandler ran.
void WriteStandardOutput(const char* text, std::size_t length) noexcept;
void WriteStandardError(const char* text, std::size_t length) noexcept;

// Ends the process at once with `status`, without running exit handlers or flushing streams.
[[noreturn]] void ExitNow(int status) noexcept;

}  // namespace Brox::Platform
