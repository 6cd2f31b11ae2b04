// Dynamic libraries: open a shared library by its file path, find an exported symbol in it and
// close it again (dlopen/dlsym/dlclose on Linux; LoadLibraryA/GetProcAddress/FreeLibrary on the
// target). The host simulator loads plugins through this seam.
//
// Ownership: an open library is an opaque handle that the caller closes exactly once with
// CloseLibrary. Symbols found in it are valid until it is closed.
//
// Threads: the functions may be called from any thread; the error texts are returned, not
// kept in shared state.
#pragma once

#include <string>

namespace Brox::Platform {

// Opens the shared library at `path` (a path with at least one separator is used as given; a
// bare file name is looked up in the current folder, never in the system's search path).
// Returns the handle, or null with `error` set to the operating system's explanation.
[[nodiscard]] void* OpenLibrary(const std::string& path, std::string& error);

// The address of the exported symbol `name` of `library`, or null with `error` set.
[[nodiscard]] void* FindLibrarySymbol(void* library, const char* name, std::string& error);

// The file-name suffix of this platform's shared libraries, with its dot (".so", ".dll").
const char* SharedLibrarySuffix() noexcept;

// Closes a library opened by OpenLibrary; null is ignored.
void CloseLibrary(void* library) noexcept;

}  // namespace Brox::Platform
