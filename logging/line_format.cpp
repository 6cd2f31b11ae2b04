#include "logging/line_format.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "core/platform/platform.h"
#include "logging/log_groups.h"
#include "logging/log_manager.h"
#include "logging/log_texts.h"
#include "logging/log_time.h"

namespace Brox {
namespace {

// Room for the token texts built on the stack: a timestamp, an elapsed time or a thread
// identifier (32 bytes each), the group names (256 bytes).
constexpr std::size_t kTokenTextCapacity = 32;

// Counter value when the process first expanded #H; 0 until then (a read of 0 is kept as 1).
std::atomic<std::uint64_t> g_elapsedStart{0};

// Appends to the line while the expansion has room.
class LineWriter {
public:
    LineWriter(char* out, std::size_t limit) : out_(out), limit_(limit) {}
    bool Full() const { return used_ >= limit_; }
    std::size_t Used() const { return used_; }
    void Put(char c) {
        if (used_ < limit_) {
            out_[used_++] = c;
        }
    }
    void Append(const char* text) {
        if (text == nullptr) {
            return;
        }
        while (*text != '\0' && used_ < limit_) {
            out_[used_++] = *text++;
        }
    }

private:
    char* out_;
    std::size_t limit_;
    std::size_t used_ = 0;
};

const char* ModuleNameForLine() noexcept {
    const LogManager* manager = LogManager::Existing();
    return manager ? manager->ModuleName() : LogTexts::kUnknownModuleName;
}

void AppendElapsed(LineWriter& writer) {
    const std::uint64_t now = std::max<std::uint64_t>(Platform::HighResolutionCounter(), 1);
    // The first expansion stores its counter value; later ones read it back into `start`.
    std::uint64_t start = 0;
    if (g_elapsedStart.compare_exchange_strong(start, now)) {
        start = now;
    }
    char text[kTokenTextCapacity];
    internal::FormatElapsed(text, sizeof text, now >= start ? now - start : 0,
                            Platform::HighResolutionFrequency());
    writer.Append(text);
}

void AppendToken(LineWriter& writer, char token, const LogRecord* record) {
    char text[kTokenTextCapacity];
    switch (token) {
        case 'D':
            if (record != nullptr) {
                FormatTimestamp(text, sizeof text, &record->time);
                writer.Append(text);
            }
            break;
        case 'E':
            writer.Append(ModuleNameForLine());
            break;
        case 'G':
            if (record != nullptr) {
                char groups[kLogGroupsTextCapacity];
                FormatGroups(groups, sizeof groups, record->groups);
                writer.Append(groups);
            }
            break;
        case 'H':
            AppendElapsed(writer);
            break;
        case 'L':
            if (record != nullptr) {
                writer.Append(LogLevelName(record->level));
            }
            break;
        case 'M':
            if (record != nullptr) {
                writer.Append(record->message);
            }
            break;
        case 'T':
            std::snprintf(text, sizeof text, LogTexts::kThreadIdFormat,
                          static_cast<unsigned>(Platform::CurrentThreadId()));
            writer.Append(text);
            break;
        default:
            // Not a token: the character stands for itself ("##" writes "#").
            writer.Put(token);
            break;
    }
}

}  // namespace

const char* LogLevelName(std::int32_t level) noexcept {
    switch (level) {
        case 0:
            return LogTexts::kLevelOkay;
        case 1:
            return LogTexts::kLevelWarn;
        case 2:
            return LogTexts::kLevelError;
        case 3:
            return LogTexts::kLevelAlways;
        default:
            return LogTexts::kLevelUnknown;
    }
}

void FormatLine(char* buffer, std::size_t size, const char* format,
                const LogRecord* record) noexcept {
    if (buffer == nullptr || size == 0) {
        return;
    }
    if (size == 1) {
        buffer[0] = '\0';
        return;
    }
    // Two bytes stay for the closing line feed and the NUL.
    const std::size_t limit = size >= 3 ? size - 3 : 0;
    LineWriter writer(buffer, limit);
    const char* cursor = format != nullptr ? format : "";
    while (*cursor != '\0' && !writer.Full()) {
        const char c = *cursor++;
        if (c != '#') {
            writer.Put(c);
            continue;
        }
        const char token = *cursor;
        if (token == '\0') {
            break;  // a trailing "#" ends the line
        }
        ++cursor;
        AppendToken(writer, token, record);
    }
    std::size_t length = writer.Used();
    if (length == limit) {
        length -= std::min<std::size_t>(2, length);
    }
    if (length == 0 || buffer[length - 1] != '\n') {
        buffer[length++] = '\n';
    }
    buffer[length] = '\0';
}

namespace internal {

int FormatElapsed(char* buffer, std::size_t size, std::uint64_t elapsedTicks,
                  std::uint64_t ticksPerSecond) noexcept {
    // Whole seconds beyond this are not representable in the text's signed field.
    constexpr float kMaxSeconds = 2147483520.0f;  // largest float below 2^31
    // Stored through a volatile so that it really is a 32-bit float: x87 code may otherwise
    // keep the quotient in a wider register.
    volatile float reduced = ticksPerSecond == 0
                                 ? 0.0f
                                 : static_cast<float>(static_cast<double>(elapsedTicks) /
                                                      static_cast<double>(ticksPerSecond));
    const float seconds = std::min(static_cast<float>(reduced), kMaxSeconds);
    // The product is taken in double, where it is exact, so every platform truncates alike.
    const auto whole = static_cast<std::int64_t>(seconds);
    const auto milliseconds =
        static_cast<std::int64_t>(static_cast<double>(seconds) * 1000.0) % 1000;
    return std::snprintf(buffer, size, LogTexts::kElapsedFormat, static_cast<int>(whole),
                         static_cast<int>(milliseconds));
}

}  // namespace internal
}  // namespace Brox
