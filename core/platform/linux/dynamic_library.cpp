// Linux implementation of the dynamic-library seam, on dlopen.
#include "core/platform/dynamic_library.h"

#include <dlfcn.h>

namespace Brox::Platform {

namespace {
std::string LastDlError(const char* fallback) {
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}
}  // namespace

void* OpenLibrary(const std::string& path, std::string& error) {
    // dlopen searches the library path for a name without "/": make a bare name local.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = LastDlError("the library could not be opened");
    }
    return library;
}

void* FindLibrarySymbol(void* library, const char* name, std::string& error) {
    if (library == nullptr || name == nullptr) {
        error = "no library or no symbol name";
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        error = LastDlError("the symbol is null");
    }
    return symbol;
}

const char* SharedLibrarySuffix() noexcept {
    return ".so";
}

void CloseLibrary(void* library) noexcept {
    if (library != nullptr) {
        dlclose(library);
    }
}

}  // namespace Brox::Platform
