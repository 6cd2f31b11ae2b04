// Fuzz target of the formatting engine (core/formatting/format.h).
//
// The input is a buffer size (its first two bytes, 0 to kFormatBufferSize) and a format text
// (the rest, up to its first NUL), formatted with a fixed set of arguments of every built-in
// argument type and one described type. Oracle:
//   - FormatArguments writes nothing outside its buffer (guard bytes on both sides, and
//     AddressSanitizer beyond them), writes nothing at all into a buffer of size 0, returns
//     fewer characters than the buffer holds, puts a NUL after them, and allocates nothing.
//   - Output that does not fit is cut: a small buffer receives the first characters of what
//     a kFormatBufferSize buffer receives, as many as fit.
//   - Brox::Format gives at most kFormatBufferSize - 1 characters, the same as the engine into
//     a buffer of that size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/formatting/format.h"
#include "core/memory/counting_allocator.h"
#include "fuzz/internal/fuzz_support.h"

namespace {

struct FuzzVersion {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t patch;
    const char* preRelease;
};

void DescribeFuzzVersion(const FuzzVersion& version, Brox::FormatText& text) noexcept {
    text.AppendFormat("%1.%2.%3", version.major, version.minor, version.patch);
    text.Append("-");
    text.Append(version.preRelease);
}

}  // namespace

template <>
struct Brox::FormatArgument<FuzzVersion>
    : Brox::FormatTextArgument<FuzzVersion, &DescribeFuzzVersion> {};

namespace {

using Brox::kFormatBufferSize;
using Brox::FuzzSupport::Printable;

// Bytes checked on each side of a buffer: 32.
constexpr std::size_t kGuardSize = 32;
constexpr unsigned char kGuardByte = 0xA5;

// The arguments, numbered from 1 in this order.
const std::int32_t kNegative = -42;
const std::uint32_t kLargeUnsigned = 3000000001u;
const std::int64_t kNegative64 = -1234567890123;
const std::uint64_t kMaxUnsigned64 = std::numeric_limits<std::uint64_t>::max();
const double kDouble = 3.25;
const float kFloat = 1.5f;
const char* const kText = "text";
const char* const kNullText = nullptr;
const std::string kStringWithNul("ab\0cd", 5);
const char kViewStorage[] = "viewXYZ";
const std::string_view kView(kViewStorage, 4);  // no NUL after its end
const char kChar = 'Z';
const char kCharArray[4] = {'a', 'b', 'c', 'd'};  // no NUL
const std::int32_t kZero = 0;
const std::int32_t kHuge = 100000;  // as a "*" value: a field wider than any buffer
const std::int32_t kSmallNegative = -7;
const double kNan = std::nan("");
const double kLargeDouble = 1e300;
const short kShort = -300;
const unsigned char kUnsignedChar = 200;
const FuzzVersion kVersion{1, 2, 3, "rc1"};

const Brox::FormatArgumentType* const kTypes[] = {
    Brox::FormatArgument<std::int32_t>::Type(),  Brox::FormatArgument<std::uint32_t>::Type(),
    Brox::FormatArgument<std::int64_t>::Type(),  Brox::FormatArgument<std::uint64_t>::Type(),
    Brox::FormatArgument<double>::Type(),        Brox::FormatArgument<float>::Type(),
    Brox::FormatArgument<const char*>::Type(),   Brox::FormatArgument<const char*>::Type(),
    Brox::FormatArgument<std::string>::Type(),   Brox::FormatArgument<std::string_view>::Type(),
    Brox::FormatArgument<char>::Type(),          Brox::FormatArgument<char[4]>::Type(),
    Brox::FormatArgument<std::int32_t>::Type(),  Brox::FormatArgument<std::int32_t>::Type(),
    Brox::FormatArgument<std::int32_t>::Type(),  Brox::FormatArgument<double>::Type(),
    Brox::FormatArgument<double>::Type(),        Brox::FormatArgument<short>::Type(),
    Brox::FormatArgument<unsigned char>::Type(), Brox::FormatArgument<FuzzVersion>::Type(),
};
const void* const kArguments[] = {
    &kNegative, &kLargeUnsigned, &kNegative64, &kMaxUnsigned64, &kDouble,
    &kFloat,    &kText,          &kNullText,   &kStringWithNul, &kView,
    &kChar,     kCharArray,      &kZero,       &kHuge,          &kSmallNegative,
    &kNan,      &kLargeDouble,   &kShort,      &kUnsignedChar,  &kVersion,
};
constexpr std::size_t kArgumentCount = sizeof kArguments / sizeof kArguments[0];
static_assert(kArgumentCount == sizeof kTypes / sizeof kTypes[0]);

// A buffer of `size` bytes between two guard areas, in one exact-size heap block.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size)
        : size_(size), block_(static_cast<unsigned char*>(std::malloc(size + 2 * kGuardSize))) {
        if (block_ == nullptr) {
            std::abort();
        }
        std::memset(block_, kGuardByte, size + 2 * kGuardSize);
    }
    ~GuardedBuffer() { std::free(block_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    char* data() { return reinterpret_cast<char*>(block_ + kGuardSize); }
    // The offset (from the buffer's start, negative before it) of the first changed guard
    // byte, or 0 when both guards are intact.
    long ChangedGuard() const {
        for (std::size_t i = 0; i < kGuardSize; ++i) {
            if (block_[i] != kGuardByte) {
                return static_cast<long>(i) - static_cast<long>(kGuardSize);
            }
            if (block_[kGuardSize + size_ + i] != kGuardByte) {
                return static_cast<long>(size_ + i);
            }
        }
        return 0;
    }

private:
    std::size_t size_;
    unsigned char* block_;
};

// Runs the engine into a guarded buffer of `size` bytes and checks what it must never do.
std::string FormatInto(std::size_t size, const char* format, const std::string& where) {
    GuardedBuffer buffer(size);
    const std::uint64_t allocationsBefore = Brox::Memory::ReadCounters().allocations;
    const std::size_t written =
        Brox::FormatArguments(buffer.data(), size, format, kTypes, kArguments, kArgumentCount);
    const std::uint64_t allocationsAfter = Brox::Memory::ReadCounters().allocations;
    const std::string at = where + ", buffer of " + std::to_string(size) + ": ";
    BROX_FUZZ_CHECK(allocationsAfter == allocationsBefore, at + "the engine allocated");
    const long changed = buffer.ChangedGuard();
    BROX_FUZZ_CHECK(changed == 0, at + "wrote outside the buffer at " + std::to_string(changed));
    if (size == 0) {
        BROX_FUZZ_CHECK(written == 0, at + "returned " + std::to_string(written));
        return {};
    }
    BROX_FUZZ_CHECK(written < size, at + "returned " + std::to_string(written));
    BROX_FUZZ_CHECK(buffer.data()[written] == '\0', at + "no NUL after the output");
    return std::string(buffer.data(), written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t bufferSize =
        (std::size_t{data[0]} | std::size_t{data[1]} << 8) % (kFormatBufferSize + 1);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    // The format in an exact-size block with its NUL, so that reading past it is caught.
    const std::string_view text = Brox::FuzzSupport::UpToNul(rest);
    const Brox::TestSupport::ExactCopy format(std::string(text).c_str(), text.size() + 1);
    const std::string where = "format \"" + Printable(text) + "\"";

    const std::string full = FormatInto(kFormatBufferSize, format.data(), where);
    const std::string cut = FormatInto(bufferSize, format.data(), where);
    const std::size_t fits = bufferSize == 0 ? 0 : std::min(full.size(), bufferSize - 1);
    BROX_FUZZ_CHECK(cut == std::string_view(full).substr(0, fits),
                    where + ": into " + std::to_string(bufferSize) + " bytes \"" + Printable(cut) +
                        "\", the first characters of \"" + Printable(full) + "\" expected");

    const std::string formatted =
        Brox::Format(format.data(), kNegative, kLargeUnsigned, kNegative64, kMaxUnsigned64, kDouble,
                     kFloat, kText, kNullText, kStringWithNul, kView, kChar, kCharArray, kZero,
                     kHuge, kSmallNegative, kNan, kLargeDouble, kShort, kUnsignedChar, kVersion);
    BROX_FUZZ_CHECK(formatted.size() <= kFormatBufferSize - 1,
                    where + ": Format gave " + std::to_string(formatted.size()) + " characters");
    BROX_FUZZ_CHECK(formatted == full, where + ": Format gave \"" + Printable(formatted) +
                                           "\", the engine \"" + Printable(full) + "\"");
    return 0;
}
