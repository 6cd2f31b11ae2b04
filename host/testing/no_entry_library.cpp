// A shared library without the plugin entry point, for the load errors of the host's tests.
#if defined(_WIN32)
extern "C" __declspec(dllexport) int not_a_plugin_entry() {
    return 0;
}
#else
extern "C" __attribute__((visibility("default"))) int not_a_plugin_entry() {
    return 0;
}
#endif
