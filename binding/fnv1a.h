// The 32-bit FNV-1a hash of the binding layer. It names native types (type identities), field
// names, member names and the interned strings of dynamic values.
//
// The hash covers the bytes of a text up to its first NUL byte (or the end of the view, if that
// comes first): texts of the binding layer are handled as NUL-terminated everywhere, so a view
// with an embedded NUL hashes like the text before it. An empty text gives the offset basis.
//
// Pure functions, usable at compile time and from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Brox {

inline constexpr std::uint32_t kFnv1aOffsetBasis = 0x811C9DC5u;
inline constexpr std::uint32_t kFnv1aPrime = 0x01000193u;

// FNV-1a over the bytes of `text` before its first NUL.
constexpr std::uint32_t Fnv1a(std::string_view text) noexcept {
    std::uint32_t hash = kFnv1aOffsetBasis;
    for (char c : text) {
        if (c == '\0') {
            break;
        }
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnv1aPrime;
    }
    return hash;
}

// FNV-1a over a NUL-terminated text; a null pointer hashes like the empty text.
constexpr std::uint32_t Fnv1a(const char* text) noexcept {
    std::uint32_t hash = kFnv1aOffsetBasis;
    if (text == nullptr) {
        return hash;
    }
    for (; *text != '\0'; ++text) {
        hash ^= static_cast<unsigned char>(*text);
        hash *= kFnv1aPrime;
    }
    return hash;
}

// The hash of a text's bytes before its first NUL together with the number of those bytes, in
// one pass (what interning needs: the cut text and its hash).
struct Fnv1aPrefix {
    std::uint32_t hash;
    std::size_t length;
};

constexpr Fnv1aPrefix Fnv1aUpToNul(std::string_view text) noexcept {
    std::uint32_t hash = kFnv1aOffsetBasis;
    std::size_t length = 0;
    for (; length < text.size() && text[length] != '\0'; ++length) {
        hash ^= static_cast<unsigned char>(text[length]);
        hash *= kFnv1aPrime;
    }
    return {hash, length};
}

// The same over a NUL-terminated text; a null pointer is the empty text.
constexpr Fnv1aPrefix Fnv1aUpToNul(const char* text) noexcept {
    std::uint32_t hash = kFnv1aOffsetBasis;
    std::size_t length = 0;
    if (text != nullptr) {
        for (; text[length] != '\0'; ++length) {
            hash ^= static_cast<unsigned char>(text[length]);
            hash *= kFnv1aPrime;
        }
    }
    return {hash, length};
}

}  // namespace Brox
