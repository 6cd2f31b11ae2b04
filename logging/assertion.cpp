#include "logging/assertion.h"

#include <cstdio>

#include "logging/log_print.h"
#include "logging/log_texts.h"

namespace Brox {
namespace {

bool Given(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// Appends to a fixed buffer, cutting what does not fit; keeps the text NUL-terminated.
class TextBuilder {
public:
    TextBuilder(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {
        if (size_ != 0) {
            buffer_[0] = '\0';
        }
    }
    void Append(const char* text) {
        while (*text != '\0' && used_ + 1 < size_) {
            buffer_[used_++] = *text++;
        }
        if (size_ != 0) {
            buffer_[used_] = '\0';
        }
    }
    std::size_t Length() const { return used_; }

private:
    char* buffer_;
    std::size_t size_;
    std::size_t used_ = 0;
};

}  // namespace

std::size_t BuildAssertionText(char* buffer, std::size_t size, const char* expression,
                               const char* description, const char* file, std::int32_t line,
                               const char* function) noexcept {
    if (buffer == nullptr) {
        return 0;
    }
    TextBuilder text(buffer, size);
    text.Append(LogTexts::kAssertionHeading);
    text.Append(LogTexts::kAssertionHeadingEnd);
    if (Given(file)) {
        text.Append(LogTexts::kAssertionFile);
        text.Append(file);
        text.Append(LogTexts::kAssertionFileEnd);
    }
    if (line != 0) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", static_cast<int>(line));
        text.Append(LogTexts::kAssertionLine);
        text.Append(number);
        text.Append(LogTexts::kAssertionLineEnd);
    }
    if (Given(function)) {
        text.Append(LogTexts::kAssertionFunction);
        text.Append(function);
        text.Append(LogTexts::kAssertionFunctionEnd);
    }
    if (Given(expression)) {
        text.Append(LogTexts::kAssertionExpression);
        text.Append(expression);
    }
    if (Given(description)) {
        text.Append(LogTexts::kAssertionDescriptionStart);
        text.Append(LogTexts::kAssertionDescription);
        text.Append(description);
    }
    return text.Length();
}

void ReportAssertion(const char* expression, const char* description, const char* file,
                     std::int32_t line, const char* function) noexcept {
    char text[kLogMessageCapacity];
    BuildAssertionText(text, sizeof text, expression, description, file, line, function);
    // The text is passed as an argument, not as the format, so a percent sign in an expression
    // such as "a % b" is printed literally.
    LogPrint(LogLevel::Error, kLogGroupDbg, "%s", text);
}

}  // namespace Brox
