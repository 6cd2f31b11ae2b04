#include "core/platform/process_faults.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace Brox::Platform {

namespace {

std::atomic<FaultHandler> faultHandler{nullptr};
std::atomic<StopHandler> stopHandler{nullptr};

// "access violation (0xC0000005)" and the like, written into `text` without allocating.
const char* ExceptionName(DWORD code, char (&text)[64]) noexcept {
    const char* name = "exception";
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            name = "access violation";
            break;
        case EXCEPTION_STACK_OVERFLOW:
            name = "stack overflow";
            break;
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            name = "illegal instruction";
            break;
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            name = "integer division by zero";
            break;
        case EXCEPTION_IN_PAGE_ERROR:
            name = "in-page error";
            break;
        default:
            break;
    }
    std::size_t n = 0;
    for (const char* c = name; *c != '\0' && n < 40; ++c) {
        text[n++] = *c;
    }
    const char* prefix = " (0x";
    for (const char* c = prefix; *c != '\0'; ++c) {
        text[n++] = *c;
    }
    for (int shift = 28; shift >= 0; shift -= 4) {
        text[n++] = "0123456789ABCDEF"[(code >> shift) & 0xF];
    }
    text[n++] = ')';
    text[n] = '\0';
    return text;
}

LONG WINAPI OnException(EXCEPTION_POINTERS* info) {
    const FaultHandler handler = faultHandler.load();
    if (handler != nullptr && info != nullptr && info->ExceptionRecord != nullptr) {
        char text[64];
        handler(ExceptionName(info->ExceptionRecord->ExceptionCode, text));
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int) {
    const FaultHandler handler = faultHandler.load();
    if (handler != nullptr) {
        handler("SIGABRT");
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const StopHandler handler = stopHandler.load();
    if (handler == nullptr) {
        return FALSE;
    }
    switch (event) {
        case CTRL_C_EVENT:
            handler("Ctrl-C");
            return TRUE;
        case CTRL_BREAK_EVENT:
            handler("Ctrl-Break");
            return TRUE;
        case CTRL_CLOSE_EVENT:
            handler("the console closing");
            return TRUE;
        default:
            return FALSE;
    }
}

void WriteAll(DWORD which, const char* text, std::size_t length) noexcept {
    const HANDLE out = GetStdHandle(which);
    while (length > 0 && out != nullptr && out != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (!WriteFile(out, text, static_cast<DWORD>(length), &written, nullptr) || written == 0) {
            return;
        }
        text += written;
        length -= written;
    }
}

}  // namespace

void InstallFaultHandler(FaultHandler handler) noexcept {
    faultHandler.store(handler);
    SetUnhandledExceptionFilter(&OnException);
    std::signal(SIGABRT, &OnAbort);
}

void InstallStopHandler(StopHandler handler) noexcept {
    stopHandler.store(handler);
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

void WriteStandardOutput(const char* text, std::size_t length) noexcept {
    WriteAll(STD_OUTPUT_HANDLE, text, length);
}

void WriteStandardError(const char* text, std::size_t length) noexcept {
    WriteAll(STD_ERROR_HANDLE, text, length);
}

void ExitNow(int status) noexcept {
    std::_Exit(status);
}

}  // namespace Brox::Platform
