#include "core/platform/process_faults.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Brox::Platform {

namespace {

std::atomic<FaultHandler> faultHandler{nullptr};
std::atomic<StopHandler> stopHandler{nullptr};

// The standard error as it was when the handlers were installed (a capture may point
// descriptor 2 elsewhere for a while).
int errorOutput = STDERR_FILENO;

// The stack the fault signals run on (a stack overflow leaves none to run on).
alignas(16) char faultStack[64 * 1024];

const char* SignalName(int signal) noexcept {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "a signal";
    }
}

void OnFault(int signal) {
    const FaultHandler handler = faultHandler.load();
    if (handler != nullptr) {
        handler(SignalName(signal));
    }
    // The default action was restored on entry: returning repeats the fault, which now ends
    // the process as it would have (an abort is raised again).
    if (signal == SIGABRT) {
        raise(SIGABRT);
    }
}

void OnStop(int signal) {
    const StopHandler handler = stopHandler.load();
    if (handler != nullptr) {
        handler(SignalName(signal));
    }
}

void WriteAll(int fd, const char* text, std::size_t length) noexcept {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void InstallFaultHandler(FaultHandler handler) noexcept {
    faultHandler.store(handler);
    if (errorOutput == STDERR_FILENO) {
        const int copy = dup(STDERR_FILENO);
        if (copy >= 0) {
            errorOutput = copy;
        }
    }
    stack_t stack{};
    stack.ss_sp = faultStack;
    stack.ss_size = sizeof faultStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = &OnFault;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        sigaction(signal, &action, nullptr);
    }
}

void InstallStopHandler(StopHandler handler) noexcept {
    stopHandler.store(handler);
    struct sigaction action {};
    action.sa_handler = &OnStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM}) {
        sigaction(signal, &action, nullptr);
    }
}

void WriteStandardOutput(const char* text, std::size_t length) noexcept {
    WriteAll(STDOUT_FILENO, text, length);
}

void WriteStandardError(const char* text, std::size_t length) noexcept {
    WriteAll(errorOutput, text, length);
}

void ExitNow(int status) noexcept {
    _exit(status);
}

}  // namespace Brox::Platform
