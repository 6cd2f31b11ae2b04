// Windows implementation of the dynamic-library seam, on LoadLibraryA.
#include <windows.h>

#include <string>

#include "core/platform/dynamic_library.h"

namespace Brox::Platform {

namespace {

// The system's text for an error code, without its closing line break; a "%1" in it (such texts
// name the file: "Bad EXE format for %1.") becomes `subject`.
std::string SystemErrorText(DWORD code, const std::string& subject = "the file") {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message;
    if (n != 0 && text != nullptr) {
        message.assign(text, n);
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) {
        message = "error " + std::to_string(code);
    }
    for (std::size_t at = message.find("%1"); at != std::string::npos;
         at = message.find("%1", at + subject.size())) {
        message.replace(at, 2, subject);
    }
    return message;
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string& error) {
    // LoadLibraryA searches the system's folders for a relative name: make every path
    // absolute against the current folder first, so that a bare file name means the file of
    // that name here. Slashes are taken as the backslashes LoadLibraryA wants.
    std::string given = path;
    for (char& c : given) {
        if (c == '/') {
            c = '\\';
        }
    }
    const DWORD size = GetFullPathNameA(given.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        error = path + ": " + SystemErrorText(GetLastError());
        return nullptr;
    }
    std::string full(size, '\0');
    const DWORD n = GetFullPathNameA(given.c_str(), size, full.data(), nullptr);
    if (n == 0 || n >= size) {
        error = path + ": " + SystemErrorText(GetLastError());
        return nullptr;
    }
    full.resize(n);

    // No message box about a missing file or dependency: the caller reports the error.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE library = LoadLibraryA(full.c_str());
    const DWORD code = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    if (library == nullptr) {
        error = full + ": " + SystemErrorText(code);
    }
    return reinterpret_cast<void*>(library);
}

void* FindLibrarySymbol(void* library, const char* name, std::string& error) {
    if (library == nullptr || name == nullptr) {
        error = "no library or no symbol name";
        return nullptr;
    }
    void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
    if (symbol == nullptr) {
        error = std::string(name) + ": " + SystemErrorText(GetLastError());
    }
    return symbol;
}

const char* SharedLibrarySuffix() noexcept {
    return ".dll";
}

void CloseLibrary(void* library) noexcept {
    if (library != nullptr) {
        FreeLibrary(static_cast<HMODULE>(library));
    }
}

}  // namespace Brox::Platform
