#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/platform/dynamic_library.h"

namespace Brox::Platform {
namespace {

std::string SystemFolder() {
    char folder[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryA(folder, MAX_PATH);
    return std::string(folder, n);
}

// A path is used as given (slashes or backslashes) and the symbols found are the library's
// own exports.
TEST(PlatformWindowsLibrary, OpensByPathAndFindsExports) {
    for (const char separator : {'\\', '/'}) {
        SCOPED_TRACE(separator);
        std::string error;
        void* library = OpenLibrary(SystemFolder() + separator + "kernel32.dll", error);
        ASSERT_NE(library, nullptr) << error;
        void* found = FindLibrarySymbol(library, "GetCurrentThreadId", error);
        EXPECT_EQ(found, reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                                "GetCurrentThreadId")));
        error.clear();
        EXPECT_EQ(FindLibrarySymbol(library, "NoSuchFunctionAnywhere", error), nullptr);
        EXPECT_NE(error.find("NoSuchFunctionAnywhere"), std::string::npos) << error;
        CloseLibrary(library);
    }
}

// A bare file name means the file of that name in the current folder: the system's folders
// are not searched, so a system DLL's bare name is not found from a folder without it.
TEST(PlatformWindowsLibrary, BareNameIsLookedUpInTheCurrentFolderOnly) {
    char previous[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, previous), 0u);
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(temp));
    std::string error;
    void* library = OpenLibrary("advapi32.dll", error);
    SetCurrentDirectoryA(previous);
    EXPECT_EQ(library, nullptr);
    CloseLibrary(library);
    EXPECT_NE(error.find("advapi32.dll"), std::string::npos) << error;

    // From the system folder the same bare name is that folder's file.
    ASSERT_TRUE(SetCurrentDirectoryA(SystemFolder().c_str()));
    error.clear();
    library = OpenLibrary("advapi32.dll", error);
    SetCurrentDirectoryA(previous);
    EXPECT_NE(library, nullptr) << error;
    CloseLibrary(library);
}

// A file that is no library: the system's text names it ("Bad EXE format for C:\...\x.dll"),
// with no placeholder left unfilled.
TEST(PlatformWindowsLibrary, AFileThatIsNoLibraryIsNamedInTheError) {
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string path = std::string(temp) + "not-a-library.dll";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("plain text, no executable image", file);
    std::fclose(file);
    std::string error;
    EXPECT_EQ(OpenLibrary(path, error), nullptr);
    std::remove(path.c_str());
    EXPECT_EQ(error.find("%1"), std::string::npos) << error;
    EXPECT_NE(error.find("not-a-library.dll: "), std::string::npos) << error;
}

TEST(PlatformWindowsLibrary, MissingFileIsAnErrorWithTheSystemsText) {
    std::string error;
    EXPECT_EQ(OpenLibrary("Z:\\no\\such\\folder\\plugin.dll", error), nullptr);
    EXPECT_NE(error.find("plugin.dll"), std::string::npos) << error;
    EXPECT_GT(error.size(), std::string("Z:\\no\\such\\folder\\plugin.dll: ").size());
    CloseLibrary(nullptr);  // ignored
}

}  // namespace
}  // namespace Brox::Platform
