// The exported entry points of the shared-library build of the test plugin.
#include "host/testing/test_plugin.h"

extern "C" __attribute__((visibility("default"))) void* BROX_HOST_CALL
load_gux_shutdown(BroxPluginHostInfo* info) {
    return TestPluginLoad(info);
}

extern "C" __attribute__((visibility("default"))) void* BROX_HOST_CALL
load_test_plugin(BroxPluginHostInfo* info) {
    return TestPluginLoad(info);
}
