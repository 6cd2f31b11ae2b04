// A shared library without the plugin entry point, for the host simulator's tests.
extern "C" __attribute__((visibility("default"))) int not_a_plugin_entry() {
    return 0;
}
