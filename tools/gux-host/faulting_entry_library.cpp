// A shared library whose entry point faults as a broken plugin's does (the access violation's
// signal, or on Windows its exception), for gux-host's fault report.
#if defined(_WIN32)
#include <windows.h>
#define FAULTING_EXPORT extern "C" __declspec(dllexport)
#else
#include <csignal>
#define FAULTING_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FAULTING_EXPORT void* load_gux_shutdown(void* /*info*/) {
#if defined(_WIN32)
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
#else
    std::raise(SIGSEGV);
#endif
    return nullptr;
}
