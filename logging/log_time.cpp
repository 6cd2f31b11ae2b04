#include "logging/log_time.h"

#include <cstdio>

#include "core/platform/platform.h"
#include "logging/log_texts.h"

namespace Brox {
namespace {

// snprintf's result as the timestamp functions report it: the length when it fit, else -1.
std::int32_t Fitted(int written, std::size_t size) noexcept {
    if (written < 0 || static_cast<std::size_t>(written) >= size) {
        return -1;
    }
    return written;
}

}  // namespace

void CaptureLocalTime(LogLocalTime* time) noexcept {
    if (time == nullptr) {
        return;
    }
    const Platform::LocalTime now = Platform::CurrentLocalTime();
    time->year = now.year;
    time->month = now.month;
    time->day = now.day;
    time->hour = now.hour;
    time->minute = now.minute;
    time->second = now.second;
    time->millisecond = now.milliseconds;
}

std::int32_t FormatTimestamp(char* buffer, std::size_t size, const LogLocalTime* time) noexcept {
    if (buffer == nullptr || size == 0) {
        return -1;
    }
    if (time == nullptr) {
        buffer[0] = '\0';
        return -1;
    }
    const int written =
        std::snprintf(buffer, size, LogTexts::kTimestampFormat, time->year, time->month, time->day,
                      time->hour, time->minute, time->second, time->millisecond);
    return Fitted(written, size);
}

std::int32_t FormatFileTimestamp(char* buffer, std::size_t size,
                                 const LogLocalTime* time) noexcept {
    if (buffer == nullptr || size == 0) {
        return -1;
    }
    if (time == nullptr) {
        buffer[0] = '\0';
        return -1;
    }
    const int written =
        std::snprintf(buffer, size, LogTexts::kFileTimestampFormat, time->year, time->month,
                      time->day, time->hour, time->minute, time->second);
    return Fitted(written, size);
}

}  // namespace Brox
