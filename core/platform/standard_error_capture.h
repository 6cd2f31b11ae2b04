// Holds back what the process writes to its standard error for a while, so that a caller can
// print it after its own explanation (gux-host prints why a plugin did not load, then the
// assertion the plugin logged while refusing). While a capture is open, file descriptor 2 points
// at a temporary file; Finish restores it and returns what was written.
//
// On Windows a plugin library carries its own C runtime, whose standard error this process
// cannot redirect: there the capture holds nothing and the text goes out as written.
//
// Ownership: the capture owns the temporary file and the saved descriptor until Finish or its
// destructor. One at a time; not thread-safe (the descriptor table is process-wide).
#pragma once

#include <cstdio>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace Brox::Platform {

class StandardErrorCapture {
public:
    StandardErrorCapture() noexcept {
#if !defined(_WIN32)
        std::fflush(stderr);
        file_ = std::tmpfile();
        if (file_ != nullptr) {
            saved_ = dup(STDERR_FILENO);
            if (saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
                Close();
            }
        }
#endif
    }
    ~StandardErrorCapture() {
        const std::string text = Finish();
        std::fputs(text.c_str(), stderr);
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Restores the standard error and returns what was written to it meanwhile (once).
    std::string Finish() {
        std::string text;
#if !defined(_WIN32)
        if (file_ == nullptr) {
            return text;
        }
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        std::rewind(file_);
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            text.append(buffer, n);
        }
        Close();
#endif
        return text;
    }

private:
#if !defined(_WIN32)
    void Close() noexcept {
        if (saved_ >= 0) {
            close(saved_);
        }
        saved_ = -1;
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        file_ = nullptr;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
#endif
};

}  // namespace Brox::Platform
