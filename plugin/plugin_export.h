// BROX_PLUGIN_EXPORT: marks a plugin's entry point as the one symbol its library exports.
// Everything else in a plugin library stays local to it (the build hides it), so that the
// plugin's allocator and runtime never take the place of the host's.
#pragma once

#if defined(_WIN32)
#define BROX_PLUGIN_EXPORT __declspec(dllexport)
#else
#define BROX_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
