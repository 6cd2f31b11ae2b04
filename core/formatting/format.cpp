#include "core/formatting/format.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace Brox {
namespace {

// Argument numbers are read saturating at this value: anything above the argument count is as
// unusable as anything else.
constexpr std::size_t kArgumentNumberCap = 1000000000;

constexpr bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr bool IsFlag(char c) noexcept {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

std::size_t ReadArgumentNumber(const char*& p) noexcept {
    std::size_t value = 0;
    while (IsDigit(*p)) {
        value = value < kArgumentNumberCap ? value * 10 + static_cast<std::size_t>(*p - '0')
                                           : kArgumentNumberCap;
        ++p;
    }
    return value;
}

// A width or precision written as digits, saturating at INT_MAX (the largest field printf
// takes; no buffer shows the difference).
long long ReadFieldNumber(const char*& p) noexcept {
    long long value = 0;
    while (IsDigit(*p)) {
        value = std::min<long long>(value * 10 + (*p - '0'), INT_MAX);
        ++p;
    }
    return value;
}

// A conversion directive as collected from the format.
struct Directive {
    char text[kFormatDirectiveBufferSize];
    std::size_t length = 0;
    std::size_t argument = 0;  // 1-based; set by the parse
    std::size_t starArguments[2] = {0, 0};
    int starCount = 0;

    // Appends one character; fails when the directive would reach the limit.
    bool Put(char c) noexcept {
        if (length + 1 >= kFormatDirectiveLimit) {
            return false;
        }
        text[length++] = c;
        return true;
    }
};

// Width or precision: "*" with an optional "N$" naming its argument, or a run of digits.
bool ParseField(const char*& q, std::size_t& sequential, Directive& directive) noexcept {
    if (*q == '*') {
        if (!directive.Put('*')) {
            return false;
        }
        ++q;
        const char* r = q;
        std::size_t argument = 0;
        bool numbered = false;
        if (IsDigit(*r)) {
            argument = ReadArgumentNumber(r);
            numbered = *r == '$';
        }
        if (numbered) {
            q = r + 1;
        } else {
            argument = sequential++;
        }
        directive.starArguments[directive.starCount++] = argument;
        return true;
    }
    while (IsDigit(*q)) {
        if (!directive.Put(*q++)) {
            return false;
        }
    }
    return true;
}

// Parses the conversion that starts at the "%" at `p`; on success `p` is past it.
bool ParseDirective(const char*& p, std::size_t count, std::size_t& sequential,
                    Directive& directive) noexcept {
    directive.text[0] = '%';
    directive.length = 1;
    const char* q = p + 1;
    if (*q >= '1' && *q <= '9') {
        const char* r = q;
        const std::size_t number = ReadArgumentNumber(r);
        if (number <= count) {
            directive.argument = number;
            if (*r != '$') {
                // The placeholder %N.
                directive.text[1] = '\0';
                p = r;
                return true;
            }
            q = r + 1;  // the positional form %N$...
        }
    }
    while (IsFlag(*q)) {
        if (!directive.Put(*q++)) {
            return false;
        }
    }
    if (!ParseField(q, sequential, directive)) {
        return false;
    }
    if (*q == '.') {
        if (!directive.Put('.')) {
            return false;
        }
        ++q;
        if (*q == '-') {
            ++q;
        }
        if (!ParseField(q, sequential, directive)) {
            return false;
        }
    }
    if ((q[0] == 'h' && q[1] == 'h') || (q[0] == 'l' && q[1] == 'l')) {
        if (!directive.Put(q[0]) || !directive.Put(q[1])) {
            return false;
        }
        q += 2;
    } else if (*q != '\0' && std::strchr("Ljtzhl", *q) != nullptr) {
        if (!directive.Put(*q++)) {
            return false;
        }
    }
    if (*q != '\0') {
        if (!directive.Put(*q++)) {
            return false;
        }
    }
    if (directive.argument == 0) {
        directive.argument = sequential++;
    }
    directive.text[directive.length] = '\0';
    p = q;
    return true;
}

// Applies the argument type's defaults to the collected directive and describes the result.
bool PrepareConversion(const Directive& directive, const FormatArgumentType& type,
                       const int* starValues, char* text, FormatConversion& conversion) noexcept {
    if (type.conversions == nullptr || type.conversions[0] == '\0') {
        return false;
    }
    std::size_t length;
    if (directive.length == 1) {
        // The placeholder form: the type's default length modifier and conversion.
        const char* modifier = type.lengthModifier != nullptr ? type.lengthModifier : "";
        const std::size_t modifierLength = std::strlen(modifier);
        if (modifierLength > 2) {
            return false;
        }
        text[0] = '%';
        std::memcpy(text + 1, modifier, modifierLength);
        length = 1 + modifierLength;
        text[length++] = type.conversions[0];
    } else {
        std::memcpy(text, directive.text, directive.length);
        length = directive.length;
        if (std::strchr(type.conversions, text[length - 1]) == nullptr) {
            text[length - 1] = type.conversions[0];
        }
    }
    text[length] = '\0';

    // Read the final text back the way printf will.
    conversion.text = text;
    conversion.length = length;
    conversion.conversion = text[length - 1];
    conversion.leftAlign = false;
    conversion.width = 0;
    conversion.precision = -1;
    conversion.starCount = 0;
    const char* q = text + 1;
    while (IsFlag(*q)) {
        conversion.leftAlign = conversion.leftAlign || *q == '-';
        ++q;
    }
    long long width = 0;
    if (*q == '*') {
        width = starValues[conversion.starCount];
        conversion.starValues[conversion.starCount++] = static_cast<int>(width);
        if (width < 0) {
            conversion.leftAlign = true;
            width = -width;
        }
        ++q;
    } else {
        width = ReadFieldNumber(q);
    }
    long long precision = -1;
    if (*q == '.') {
        ++q;
        if (*q == '*') {
            precision = starValues[conversion.starCount];
            conversion.starValues[conversion.starCount++] = static_cast<int>(precision);
            if (precision < 0) {
                precision = -1;
            }
            ++q;
        } else {
            precision = ReadFieldNumber(q);
        }
    }
    // The magnitude of INT_MIN as a "*" width is one more than an int holds.
    conversion.width = static_cast<int>(std::min<long long>(width, INT_MAX));
    conversion.precision = static_cast<int>(precision);
    conversion.modifierLength = static_cast<std::size_t>(text + length - 1 - q);
    return true;
}

struct EngineResult {
    std::size_t length;
    bool full;  // the output did not fit
};

EngineResult RunEngine(char* out, std::size_t size, const char* format,
                       const FormatArgumentType* const* types, const void* const* args,
                       std::size_t count) noexcept {
    if (out == nullptr || size == 0) {
        return {0, format != nullptr && format[0] != '\0'};
    }
    const std::size_t limit = size - 1;
    std::size_t position = 0;
    bool full = false;
    std::size_t sequential = 1;
    const char* p = format != nullptr ? format : "";
    while (*p != '\0') {
        if (position >= limit) {
            full = true;
            break;
        }
        if (*p != '%') {
            out[position++] = *p++;
            continue;
        }
        if (p[1] == '%') {
            out[position++] = '%';
            p += 2;
            continue;
        }
        Directive directive;
        if (!ParseDirective(p, count, sequential, directive)) {
            break;
        }
        if (directive.argument == 0 || directive.argument > count) {
            break;
        }
        int starValues[2] = {0, 0};
        bool starsUsable = true;
        for (int i = 0; i < directive.starCount; ++i) {
            const std::size_t number = directive.starArguments[i];
            const FormatArgumentType* starType =
                number >= 1 && number <= count ? types[number - 1] : nullptr;
            if (starType == nullptr || !starType->isInteger || starType->asInteger == nullptr) {
                starsUsable = false;
                break;
            }
            starValues[i] = starType->asInteger(args[number - 1]);
        }
        const FormatArgumentType* type = types[directive.argument - 1];
        if (!starsUsable || type == nullptr || type->render == nullptr) {
            break;
        }
        char text[kFormatDirectiveBufferSize];
        FormatConversion conversion;
        if (!PrepareConversion(directive, *type, starValues, text, conversion)) {
            break;
        }
        const std::size_t room = size - position;
        const int written =
            type->render(out + position, room, conversion, args[directive.argument - 1]);
        if (written < 0) {
            break;
        }
        if (static_cast<std::size_t>(written) >= room) {
            position = limit;
            full = true;
            break;
        }
        position += static_cast<std::size_t>(written);
    }
    out[position] = '\0';
    return {position, full};
}

// The printf format of one number: "%", the conversion's flags ("-" when it aligns left), the
// width (none when 0) and precision (none when negative) as digits, `modifier` and `c`. The
// flags are at most kFormatDirectiveLimit characters and each number at most 10 digits.
constexpr std::size_t kNumberFormatSize = kFormatDirectiveBufferSize + 32;

void BuildNumberFormat(char* format, const FormatConversion& conversion, long long width,
                       long long precision, const char* modifier, char c) noexcept {
    std::size_t at = 0;
    format[at++] = '%';
    for (const char* q = conversion.text + 1; IsFlag(*q); ++q) {
        if (*q != '-') {
            format[at++] = *q;
        }
    }
    if (conversion.leftAlign) {
        format[at++] = '-';
    }
    if (width > 0) {
        at += static_cast<std::size_t>(std::snprintf(format + at, 12, "%lld", width));
    }
    if (precision >= 0) {
        at += static_cast<std::size_t>(std::snprintf(format + at, 13, ".%lld", precision));
    }
    const std::size_t modifierLength = std::strlen(modifier);
    std::memcpy(format + at, modifier, modifierLength);
    at += modifierLength;
    format[at++] = c;
    format[at] = '\0';
}

// A precision beyond the room by more than this is clamped to room + kPrecisionMargin: the
// characters of the value that fit are the same then. Integers: the zeros of the precision
// fill the room either way. Floating point: from 1,075 digits on every double is written
// exactly (no rounding), and further digits are zeros.
constexpr long long kPrecisionMargin = 1100;

// The runtime library's bounded printf of one number into `out` (`size` bytes, the NUL
// included), for the conversion's flags, width and precision. A width or precision larger than
// the room is clamped before printf sees it, so that printf never produces more than the room
// and a bounded margin (a field of 2^31 characters would take seconds to produce and discard),
// and the characters that land in `out` are those of the field as written: the value's length
// as written is measured with the clamped precision (and how much one more digit adds), and
// the width keeps as much padding as the room can show. Returns printf's count for the
// clamped field, which is >= size exactly when the field as written does not fit.
template <class V>
int PrintNumber(char* out, std::size_t size, const FormatConversion& conversion,
                const char* modifier, char c, V value) noexcept {
    const long long room = static_cast<long long>(size);
    const long long width = conversion.width;
    const long long precision = conversion.precision;
    char format[kNumberFormatSize];
    if (width <= room && precision <= room + kPrecisionMargin) {
        BuildNumberFormat(format, conversion, width, precision, modifier, c);
        return std::snprintf(out, size, format, value);
    }
    const long long shownPrecision = std::min(precision, room + kPrecisionMargin);
    BuildNumberFormat(format, conversion, 0, shownPrecision, modifier, c);
    const int shownLength = std::snprintf(nullptr, 0, format, value);
    if (shownLength < 0) {
        return shownLength;
    }
    long long length = shownLength;  // of the value as written, without its width
    if (shownPrecision < precision) {
        BuildNumberFormat(format, conversion, 0, shownPrecision + 1, modifier, c);
        const int longer = std::snprintf(nullptr, 0, format, value);
        if (longer < 0) {
            return longer;
        }
        length += static_cast<long long>(longer - shownLength) * (precision - shownPrecision);
    }
    const long long padding = width > length ? std::min(width - length, room) : 0;
    BuildNumberFormat(format, conversion, padding > 0 ? shownLength + padding : 0, shownPrecision,
                      modifier, c);
    return std::snprintf(out, size, format, value);
}

template <class Signed, class Unsigned>
int PrintInteger(char* out, std::size_t size, const char* modifier,
                 const FormatConversion& conversion, std::uint64_t bits) noexcept {
    const char c = conversion.conversion;
    if (c == 'd' || c == 'i') {
        return PrintNumber(out, size, conversion, modifier, c, static_cast<Signed>(bits));
    }
    return PrintNumber(out, size, conversion, modifier, c, static_cast<Unsigned>(bits));
}

// Renders `length` characters supplied by `copy(out, offset, count)` with "%s" semantics.
template <class Copy>
int RenderPadded(char* out, std::size_t size, const FormatConversion& conversion,
                 std::size_t length, Copy copy) noexcept {
    std::size_t shown = length;
    if (conversion.precision >= 0 && shown > static_cast<std::size_t>(conversion.precision)) {
        shown = static_cast<std::size_t>(conversion.precision);
    }
    const std::size_t field = std::max(static_cast<std::size_t>(conversion.width), shown);
    const std::size_t padding = field - shown;
    const std::size_t room = size - 1;
    std::size_t written = 0;
    if (!conversion.leftAlign) {
        written = std::min(padding, room);
        std::memset(out, ' ', written);
    }
    const std::size_t copied = std::min(shown, room - written);
    copy(out + written, copied);
    written += copied;
    if (conversion.leftAlign) {
        const std::size_t pad = std::min(padding, room - written);
        std::memset(out + written, ' ', pad);
        written += pad;
    }
    out[written] = '\0';
    return field > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(field);
}

}  // namespace

std::size_t FormatArguments(char* out, std::size_t size, const char* format,
                            const FormatArgumentType* const* types, const void* const* args,
                            std::size_t count) noexcept {
    return RunEngine(out, size, format, types, args, count).length;
}

int RenderText(char* out, std::size_t size, const FormatConversion& conversion,
               std::string_view text) noexcept {
    text = text.substr(0, text.find('\0'));
    return RenderPadded(out, size, conversion, text.size(),
                        [&](char* to, std::size_t count) { std::memcpy(to, text.data(), count); });
}

int RenderText(char* out, std::size_t size, const FormatConversion& conversion,
               const FormatText& text) noexcept {
    return RenderPadded(out, size, conversion, text.Length(),
                        [&](char* to, std::size_t count) { text.CopyTo(to, 0, count); });
}

int RenderInteger(char* out, std::size_t size, const FormatConversion& conversion,
                  std::uint64_t bits) noexcept {
    const char c = conversion.conversion;
    if (c == 'c') {
        // A narrow character whatever the modifier ("%lc" would take a wide character).
        return PrintNumber(out, size, conversion, "", c,
                           static_cast<int>(static_cast<unsigned char>(bits)));
    }
    const std::size_t modifierAt = conversion.length - 1 - conversion.modifierLength;
    const std::string_view modifier(conversion.text + modifierAt, conversion.modifierLength);
    if (modifier == "hh") {
        return PrintInteger<signed char, unsigned char>(out, size, "hh", conversion, bits);
    }
    if (modifier == "h") {
        return PrintInteger<short, unsigned short>(out, size, "h", conversion, bits);
    }
    if (modifier == "l") {
        return PrintInteger<long, unsigned long>(out, size, "l", conversion, bits);
    }
    if (modifier == "ll" || modifier == "L") {
        return PrintInteger<long long, unsigned long long>(out, size, "ll", conversion, bits);
    }
    if (modifier == "j") {
        return PrintInteger<std::intmax_t, std::uintmax_t>(out, size, "j", conversion, bits);
    }
    if (modifier == "z") {
        return PrintInteger<std::make_signed_t<std::size_t>, std::size_t>(out, size, "z",
                                                                          conversion, bits);
    }
    if (modifier == "t") {
        return PrintInteger<std::ptrdiff_t, std::make_unsigned_t<std::ptrdiff_t>>(out, size, "t",
                                                                                  conversion, bits);
    }
    return PrintInteger<int, unsigned>(out, size, "", conversion, bits);
}

int RenderDouble(char* out, std::size_t size, const FormatConversion& conversion,
                 double value) noexcept {
    return PrintNumber(out, size, conversion, "", conversion.conversion, value);
}

namespace internal {

std::string FormatToString(const char* format, const FormatArgumentType* const* types,
                           const void* const* args, std::size_t count) {
    char buffer[kFormatBufferSize];
    const std::size_t length = FormatArguments(buffer, sizeof buffer, format, types, args, count);
    return std::string(buffer, length);
}

int RenderCString(char* out, std::size_t size, const FormatConversion& conversion,
                  const void* argument) noexcept {
    const char* text = *static_cast<const char* const*>(argument);
    return RenderText(out, size, conversion,
                      text != nullptr ? std::string_view(text) : std::string_view("(null)"));
}

}  // namespace internal

// ---- FormatText ---------------------------------------------------------------------------

void FormatText::Append(std::string_view piece) noexcept {
    if (ended_) {
        return;
    }
    if (const std::size_t nul = piece.find('\0'); nul != std::string_view::npos) {
        ended_ = true;
        piece = piece.substr(0, nul);
    }
    if (piece.empty()) {
        return;
    }
    if (pieceCount_ == kMaxPieces) {
        truncated_ = true;
        return;
    }
    pieces_[pieceCount_++] = piece;
}

void FormatText::AppendFormatted(const char* format, const FormatArgumentType* const* types,
                                 const void* const* args, std::size_t count) noexcept {
    if (ended_) {
        return;
    }
    char* start = scratch_ + scratchUsed_;
    const EngineResult result =
        RunEngine(start, kScratchSize - scratchUsed_, format, types, args, count);
    truncated_ = truncated_ || result.full;
    if (result.length == 0) {
        return;
    }
    scratchUsed_ += result.length;  // the NUL is overwritten by the next piece
    Append(std::string_view(start, result.length));
}

std::size_t FormatText::Length() const noexcept {
    std::size_t length = 0;
    for (std::size_t i = 0; i < pieceCount_; ++i) {
        length += pieces_[i].size();
    }
    return length;
}

void FormatText::CopyTo(char* out, std::size_t offset, std::size_t count) const noexcept {
    for (std::size_t i = 0; i < pieceCount_ && count > 0; ++i) {
        const std::string_view piece = pieces_[i];
        if (offset >= piece.size()) {
            offset -= piece.size();
            continue;
        }
        const std::size_t n = std::min(count, piece.size() - offset);
        std::memcpy(out, piece.data() + offset, n);
        out += n;
        count -= n;
        offset = 0;
    }
}

}  // namespace Brox
