// A shared library whose entry point faults (an access violation) as a broken plugin's does,
// for gux-host's fault report.
#if defined(_WIN32)
#define FAULTING_EXPORT extern "C" __declspec(dllexport)
#else
#define FAULTING_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FAULTING_EXPORT void* load_gux_shutdown(void* /*info*/) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return nullptr;
}
