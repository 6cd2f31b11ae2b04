/*
 * Each function makes one forward pass over its input. Split moves from one separator to the next
 * and keeps what lies between, even if empty, whereas SplitAny first skips delimiters and so finds
 * only real tokens. Base64Decode collects six-bit values from Base64Value and emits a byte
 * whenever eight bits are there.
 */
#include "core/formatting/string_helpers.h"

#include <algorithm>

namespace Brox {
namespace {

// Bits per base64 character, and the value of a character (-1 outside the alphabet).
constexpr int kBase64BitsPerCharacter = 6;

// Maps A-Z to 0-25, a-z to 26-51 and 0-9 to 52-61, relying on each range being contiguous. The "="
// has no value of its own, so padding and foreign bytes look alike to the caller.
constexpr int Base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

std::string ToLower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    // Must come before the loop: an empty separator is found at start itself, so start would never
    // advance.
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(separator, start);
        if (found == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, found - start));
        // May equal text.size() after a final separator. The next search then fails and substr
        // gives the empty last piece.
        start = found + separator.size();
    }
}

std::vector<std::string> SplitAny(std::string_view text, std::string_view delimiters) {
    std::vector<std::string> tokens;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t begin = text.find_first_not_of(delimiters, position);
        if (begin == std::string_view::npos) {
            break;
        }
        std::size_t end = text.find_first_of(delimiters, begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        tokens.emplace_back(text.substr(begin, end - begin));
        position = end;
    }
    return tokens;
}

std::string Join(std::span<const std::string> parts, std::string_view separator, std::size_t start,
                 std::size_t count) {
    std::string joined;
    if (start >= parts.size() || count == 0) {
        return joined;
    }
    // Limiting count to the elements left keeps the sum from overflowing with the default count: 4
    // parts from start 2 give 2 + 2 = 4.
    const std::size_t end = start + std::min(count, parts.size() - start);
    for (std::size_t i = start; i < end; ++i) {
        if (i != start) {
            joined.append(separator);
        }
        joined.append(parts[i]);
    }
    return joined;
}

std::vector<std::uint8_t> Base64Decode(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    // Six bits per character: at most three bytes per four characters.
    bytes.reserve(text.size() / 4 * 3 + text.size() % 4 * 3 / 4);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = Base64Value(c);
        if (value < 0) {
            break;  // "=", or a byte outside the alphabet
        }
        accumulator = (accumulator << kBase64BitsPerCharacter) | static_cast<std::uint32_t>(value);
        bits += kBase64BitsPerCharacter;
        // One test is enough, as at most 6 + 6 = 12 bits are pending. For "QU", 16 and 20 give
        // 1044; shifted right by 4 that is 65, an A, and 4 bits stay.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            accumulator &= (1u << bits) - 1;
        }
    }
    // Fewer than 8 bits left over (a lone final character, or the padding bits of a group of
    // two or three) make no byte.
    return bytes;
}

}  // namespace Brox
