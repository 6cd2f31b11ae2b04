// Placeholder formatting: Brox::Format builds a message from a format text and typed
// arguments. A conversion is either a placeholder ("%1", "%2", ...: the argument numbered so,
// in its type's default form) or a printf-style conversion directive ("%5s", "%2$x", "%*.*f", ...).
// Each argument type states which conversion characters it accepts; a conversion character the
// type does not accept is replaced by the type's default, so a wrong letter never reaches the
// runtime library with the wrong kind of value.
//
//   Brox::Format("%1 and %2", 42, "abc")     -> "42 and abc"
//   Brox::Format("%2$5s|%1$x", 42, "abc")    -> "  abc|2a"
//   Brox::Format("%1$.2f", 3.14159)          -> "3.14"
//
// Formatting never fails as a whole: a problem (a directive of 60 characters or more, an
// argument number beyond the arguments, a "*" whose argument is not an integer) ends the
// output where it stands and the text written so far is the result. Output that does not fit
// the buffer is cut, fields of any width or precision included: Format("%99999999d", 42) is
// 4,095 blanks. A width or precision larger than the space left is clamped before the runtime
// library sees it, so the time taken is bounded by the buffer, not by the field.
//
// Memory: FormatArguments writes only into the caller's buffer and allocates nothing.
// Brox::Format formats into a 4096-byte buffer on its own stack; its only allocation is the
// returned string (none when the result fits the string's inline buffer). The argument-type
// table of each combination of argument types is a function-local static.
//
// Threads: every function here is reentrant; type entries are immutable.
//
// Built-in argument types (accepted conversions, the first is the default; default length
// modifier):
//   int32_t (and signed char, short, and long where it is 32 bits)   "dciouxX"
//   uint32_t (and unsigned char, unsigned short, 32-bit unsigned long) "ucdioxX"
//   char                                                              "cdiouxX"
//   int64_t (long long, and long where it is 64 bits)                 "dciouxX"  "ll"
//   uint64_t (unsigned long long, 64-bit unsigned long)               "ucdioxX"  "ll"
//   double (and float)                                                "gaefGAEF"
//   const char*, char*, char arrays and string literals                "s"
//   std::string, std::string_view                                     "s"
// size_t and ptrdiff_t are one of the integer types above on every platform. bool has no
// entry on purpose: write `flag ? "true" : "false"` or cast. A null const char* renders as
// "(null)"; a char array renders up to its first NUL or its end, whichever comes first.
//
// How values meet length modifiers: the value is converted to the C type that the
// directive's length modifier names before the runtime library sees it ("%d" of a 64-bit
// value prints its low 32 bits, "%lld" of a 32-bit value prints it widened), so a modifier never
// makes the runtime read a value of another size. A placeholder adds the type's default
// modifier; a printf-style conversion directive for a 64-bit value must carry "ll" itself. For "c",
// for the floating-point conversions and for "s" the length modifier is ignored (the value is a
// narrow char, a double, a byte string). Text arguments are rendered by this engine with printf
// "%s" semantics (the "-" flag, width and precision; other flags are ignored): every text ends
// at its first NUL, whatever its type says its length is (a std::string "a\0b" renders as "a"),
// and a view without a terminator is read only within its length.
//
// Adding an argument type (in the header that defines the type, so that every user sees it):
// specialise Brox::FormatArgument<T> with a static Type() returning a FormatArgumentType.
// Most types are text-like and derive from FormatTextArgument, which takes a function that
// either returns the text (std::string or anything convertible to std::string_view) or
// describes it into a FormatText without allocating:
//
//   inline void DescribeVersion(const Version& v, Brox::FormatText& text) noexcept {
//       text.AppendFormat("%1.%2.%3", v.major, v.minor, v.patch);
//       if (v.preRelease[0] != '\0') {
//           text.Append("-");
//           text.Append(v.preRelease);
//       }
//   }
//   template <>
//   struct Brox::FormatArgument<Version> : Brox::FormatTextArgument<Version, &DescribeVersion> {};
//
// Such a type accepts the conversion "s" only and honours width, precision and "-".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace Brox {

// Size of the stack buffer of Brox::Format: the result has at most 4095 characters.
inline constexpr std::size_t kFormatBufferSize = 4096;
// A conversion directive is collected in a buffer of this many bytes...
inline constexpr std::size_t kFormatDirectiveBufferSize = 64;
// ...and may not reach this many characters (counting its "%").
inline constexpr std::size_t kFormatDirectiveLimit = 60;

// One conversion as handed to an argument type's render function, after the type's defaults
// were applied: a placeholder has become "%", the type's default length modifier and its
// default conversion; a conversion character the type does not accept has been replaced by
// its default. Built by the engine; render functions only read it.
struct FormatConversion {
    // "%", flags, width ("*" or digits), precision (".", "*" or digits), length modifier and
    // conversion character, NUL-terminated; `length` characters. Argument numbers ("N$") are
    // not part of it.
    const char* text;
    std::size_t length;
    // The length modifier ("", "hh", "h", "l", "ll", "L", "j", "z", "t"): the `modifierLength`
    // characters before the conversion character.
    std::size_t modifierLength;
    char conversion;
    // The values of the "*" in `text`, in order (width first); starCount is 0, 1 or 2.
    int starValues[2];
    int starCount;
    // The field as printf reads it: width 0 when none (a negative "*" width means "-" and its
    // magnitude), precision -1 when none (a negative "*" precision means none). Both as
    // written, up to INT_MAX: a render function writes only what fits its buffer, so it must
    // not let padding or digits beyond it be produced (RenderText, RenderInteger and
    // RenderDouble do not).
    int width;
    int precision;
    bool leftAlign;
};

// The entry of one argument type.
struct FormatArgumentType {
    // Formats the argument for one conversion into `out` (room for `size` characters including
    // the NUL, size >= 1), truncating, always NUL-terminated. Returns the length of the whole
    // rendered text like snprintf (a value >= size means it was cut), or a negative value when
    // the argument cannot be rendered, which ends the output.
    int (*render)(char* out, std::size_t size, const FormatConversion& conversion,
                  const void* argument) noexcept;
    // The value as a signed 32-bit integer, for a "*" width or precision. Used only when
    // `isInteger` is true (may be null otherwise).
    std::int32_t (*asInteger)(const void* argument) noexcept;
    bool isInteger;
    // The accepted conversion characters; the first is the default.
    const char* conversions;
    // The length modifier a placeholder gets ("" or "ll").
    const char* lengthModifier;
};

// The engine. Formats `format` with `count` arguments: `types[i]` describes the argument that
// `args[i]` points at (argument i + 1). Writes at most size - 1 characters and always a
// terminating NUL (nothing when size is 0); returns the number of characters written, not
// counting the NUL. A null format is the empty text.
std::size_t FormatArguments(char* out, std::size_t size, const char* format,
                            const FormatArgumentType* const* types, const void* const* args,
                            std::size_t count) noexcept;

// ---- rendering helpers for argument types -------------------------------------------------

// Renders a text with printf "%s" semantics (the "-" flag, width and precision); the text ends
// at its first NUL or at the end of the view, whichever comes first.
int RenderText(char* out, std::size_t size, const FormatConversion& conversion,
               std::string_view text) noexcept;

// Renders an integer for an integer conversion ("diouxXc"). `bits` is the value sign-extended
// (signed types) or zero-extended (unsigned types) to 64 bits; it is converted to the C type
// the conversion's length modifier names.
int RenderInteger(char* out, std::size_t size, const FormatConversion& conversion,
                  std::uint64_t bits) noexcept;

// Renders a double for a floating-point conversion ("aAeEfFgG").
int RenderDouble(char* out, std::size_t size, const FormatConversion& conversion,
                 double value) noexcept;

// ---- the type table -----------------------------------------------------------------------

// Maps a C++ type to its entry: a specialisation provides
//   static const FormatArgumentType* Type() noexcept;
// The primary template is left undefined, so formatting a type without an entry does not
// compile.
template <class T, class Enable = void>
struct FormatArgument;

// A text built piece by piece without allocating, for text-like argument types. Pieces refer
// to the caller's characters (which must outlive the render, such as the argument's own
// members or literals); AppendFormat writes into the object's own scratch space. What exceeds
// kMaxPieces pieces or kScratchSize characters of scratch is cut, and Truncated() says so.
class FormatText {
public:
    static constexpr std::size_t kMaxPieces = 16;
    static constexpr std::size_t kScratchSize = 128;

    FormatText() = default;
    // Pieces may point into the scratch space: not copyable.
    FormatText(const FormatText&) = delete;
    FormatText& operator=(const FormatText&) = delete;

    // A piece that holds a NUL ends the text there, as "%s" would end it: what comes before the
    // NUL is kept, and later pieces are ignored.
    void Append(std::string_view piece) noexcept;

    template <class... Args>
    void AppendFormat(const char* format, const Args&... args) noexcept;

    std::size_t Length() const noexcept;
    bool Truncated() const noexcept { return truncated_; }

    // Copies the characters [offset, offset + count) of the text to `out` (no NUL); the range
    // must lie within Length().
    void CopyTo(char* out, std::size_t offset, std::size_t count) const noexcept;

private:
    void AppendFormatted(const char* format, const FormatArgumentType* const* types,
                         const void* const* args, std::size_t count) noexcept;

    std::string_view pieces_[kMaxPieces];
    std::size_t pieceCount_ = 0;
    std::size_t scratchUsed_ = 0;
    bool truncated_ = false;
    bool ended_ = false;  // a piece held a NUL
    char scratch_[kScratchSize];
};

// Renders a FormatText with printf "%s" semantics.
int RenderText(char* out, std::size_t size, const FormatConversion& conversion,
               const FormatText& text) noexcept;

namespace internal {

template <class T>
inline constexpr bool kDependentFalse = false;

// The per-combination table of argument types.
template <class... Args>
const FormatArgumentType* const* ArgumentTypes() noexcept {
    static const FormatArgumentType* const kTypes[] = {
        FormatArgument<std::remove_cv_t<Args>>::Type()...};
    return kTypes;
}

template <class T>
int RenderIntegerArgument(char* out, std::size_t size, const FormatConversion& conversion,
                          const void* argument) noexcept {
    const T value = *static_cast<const T*>(argument);
    std::uint64_t bits;
    if constexpr (std::is_signed_v<T>) {
        bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    } else {
        bits = static_cast<std::uint64_t>(value);
    }
    return RenderInteger(out, size, conversion, bits);
}

template <class T>
std::int32_t IntegerArgumentValue(const void* argument) noexcept {
    // Sign-extended for narrower signed types, the low 32 bits of wider ones.
    return static_cast<std::int32_t>(*static_cast<const T*>(argument));
}

template <class T>
constexpr const char* IntegerConversions() noexcept {
    if constexpr (std::is_same_v<T, char>) {
        return "cdiouxX";
    } else if constexpr (std::is_signed_v<T>) {
        return "dciouxX";
    } else {
        return "ucdioxX";
    }
}

template <class T>
inline constexpr FormatArgumentType kIntegerType = {
    &RenderIntegerArgument<T>, &IntegerArgumentValue<T>, true, IntegerConversions<T>(),
    sizeof(T) > 4 ? "ll" : ""};

template <class T>
int RenderFloatingArgument(char* out, std::size_t size, const FormatConversion& conversion,
                           const void* argument) noexcept {
    return RenderDouble(out, size, conversion,
                        static_cast<double>(*static_cast<const T*>(argument)));
}

template <class T>
inline constexpr FormatArgumentType kFloatingType = {&RenderFloatingArgument<T>, nullptr, false,
                                                     "gaefGAEF", ""};

int RenderCString(char* out, std::size_t size, const FormatConversion& conversion,
                  const void* argument) noexcept;

template <std::size_t N>
int RenderCharArray(char* out, std::size_t size, const FormatConversion& conversion,
                    const void* argument) noexcept {
    const char* text = static_cast<const char*>(argument);
    std::size_t length = 0;
    while (length < N && text[length] != '\0') {
        ++length;
    }
    return RenderText(out, size, conversion, std::string_view(text, length));
}

template <class T>
int RenderStringLike(char* out, std::size_t size, const FormatConversion& conversion,
                     const void* argument) noexcept {
    const T& text = *static_cast<const T*>(argument);
    return RenderText(out, size, conversion, std::string_view(text.data(), text.size()));
}

inline constexpr FormatArgumentType kCStringType = {&RenderCString, nullptr, false, "s", ""};

template <std::size_t N>
inline constexpr FormatArgumentType kCharArrayType = {&RenderCharArray<N>, nullptr, false, "s", ""};

template <class T>
inline constexpr FormatArgumentType kStringLikeType = {&RenderStringLike<T>, nullptr, false, "s",
                                                       ""};

}  // namespace internal

namespace internal {
template <class T>
inline constexpr bool kIsFormatInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, wchar_t> &&
    !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;
}  // namespace internal

// Integers of every width and signedness, and char. Each C++ type has its own entry that reads
// the argument as that type; the accepted conversions and default modifier are those of the
// 32- or 64-bit type of the same signedness (char has its own).
template <class T>
struct FormatArgument<T, std::enable_if_t<internal::kIsFormatInteger<T>>> {
    static constexpr const FormatArgumentType* Type() noexcept {
        return &internal::kIntegerType<T>;
    }
};

template <>
struct FormatArgument<double> {
    static constexpr const FormatArgumentType* Type() noexcept {
        return &internal::kFloatingType<double>;
    }
};

template <>
struct FormatArgument<float> {
    static constexpr const FormatArgumentType* Type() noexcept {
        return &internal::kFloatingType<float>;
    }
};

template <>
struct FormatArgument<const char*> {
    static constexpr const FormatArgumentType* Type() noexcept { return &internal::kCStringType; }
};

template <>
struct FormatArgument<char*> {
    static constexpr const FormatArgumentType* Type() noexcept { return &internal::kCStringType; }
};

template <std::size_t N>
struct FormatArgument<char[N]> {
    static constexpr const FormatArgumentType* Type() noexcept {
        return &internal::kCharArrayType<N>;
    }
};

template <>
struct FormatArgument<std::string> {
    static constexpr const FormatArgumentType* Type() noexcept {
        return &internal::kStringLikeType<std::string>;
    }
};

template <>
struct FormatArgument<std::string_view> {
    static constexpr const FormatArgumentType* Type() noexcept {
        return &internal::kStringLikeType<std::string_view>;
    }
};

// The entry of a text-like type T. `Describe` is either
//   void Describe(const T&, FormatText&)   (writes the text without allocating), or
//   R Describe(const T&)                    (R is std::string or converts to std::string_view).
// The text is rendered with printf "%s" semantics; "s" is the only accepted conversion. An
// exception thrown by Describe ends the output.
template <class T, auto Describe>
struct FormatTextArgument {
    static int Render(char* out, std::size_t size, const FormatConversion& conversion,
                      const void* argument) noexcept {
        const T& value = *static_cast<const T*>(argument);
        try {
            if constexpr (std::is_invocable_v<decltype(Describe), const T&, FormatText&>) {
                FormatText text;
                Describe(value, text);
                return RenderText(out, size, conversion, text);
            } else if constexpr (std::is_invocable_v<decltype(Describe), const T&>) {
                const auto& text = Describe(value);
                return RenderText(out, size, conversion, std::string_view(text));
            } else {
                static_assert(internal::kDependentFalse<T>,
                              "Describe must take (const T&, FormatText&) or (const T&)");
                return -1;
            }
        } catch (...) {
            return -1;
        }
    }

    static constexpr FormatArgumentType kType = {&Render, nullptr, false, "s", ""};

    static constexpr const FormatArgumentType* Type() noexcept { return &kType; }
};

template <class... Args>
void FormatText::AppendFormat(const char* format, const Args&... args) noexcept {
    if constexpr (sizeof...(Args) == 0) {
        AppendFormatted(format, nullptr, nullptr, 0);
    } else {
        const void* const pointers[] = {static_cast<const void*>(std::addressof(args))...};
        AppendFormatted(format, internal::ArgumentTypes<Args...>(), pointers, sizeof...(Args));
    }
}

namespace internal {
// Brox::Format's engine call: formats into a kFormatBufferSize-byte buffer on its own stack and
// returns the text. Out of line on purpose, so that the buffer occupies this frame only while
// it runs, and not the frame of every function that Format is inlined into (recursive walks
// that report failures would otherwise carry 4 KiB per level).
[[nodiscard]] std::string FormatToString(const char* format, const FormatArgumentType* const* types,
                                         const void* const* args, std::size_t count);
}  // namespace internal

// Formats `format` with `args` into a new string of at most kFormatBufferSize - 1 characters.
template <class... Args>
[[nodiscard]] std::string Format(const char* format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return internal::FormatToString(format, nullptr, nullptr, 0);
    } else {
        const void* const pointers[] = {static_cast<const void*>(std::addressof(args))...};
        return internal::FormatToString(format, internal::ArgumentTypes<Args...>(), pointers,
                                        sizeof...(Args));
    }
}

}  // namespace Brox
