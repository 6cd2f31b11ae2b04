#include "logging/log_groups.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include "logging/log_print.h"
#include "logging/log_texts.h"

namespace Brox {
namespace {

// A name is kept as one 32-bit word: up to three characters, little end first, zero-padded
// (so the word's bytes are the name and its terminating NUL).
constexpr std::uint32_t PackName(const char* name) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < kLogGroupNameLength && name[i] != '\0'; ++i) {
        word |= static_cast<std::uint32_t>(static_cast<unsigned char>(name[i])) << (8 * i);
    }
    return word;
}

constexpr std::size_t kInitialGroupCount = std::size(LogTexts::kInitialGroupNames);
// The start-up group takes the bit after the initial names (8).
constexpr std::size_t kStartupGroupBit = kInitialGroupCount;
static_assert((std::uint64_t{1} << kStartupGroupBit) == kLogGroupLoc);

// The table as start-up leaves it: the eight initial names and "LOC" are defined before any
// code runs (the table is constant-initialised), so no static initialiser of another library
// can see or register a name before "LOC" has its bit.
constexpr std::uint32_t InitialName(std::size_t bit) {
    if (bit < kInitialGroupCount) {
        return PackName(LogTexts::kInitialGroupNames[bit]);
    }
    if (bit == kStartupGroupBit) {
        return PackName(LogTexts::kStartupGroupName);
    }
    return PackName(LogTexts::kUndefinedGroupName);
}

struct GroupTable {
    template <std::size_t... Bits>
    constexpr explicit GroupTable(std::index_sequence<Bits...>)
        : names{InitialName(Bits)...}, last(static_cast<std::int32_t>(kStartupGroupBit)) {}

    std::atomic<std::uint32_t> names[kLogGroupCount];
    // Index of the last defined name. A name is stored before the index that covers it.
    std::atomic<std::int32_t> last;
};

constinit GroupTable g_table{std::make_index_sequence<kLogGroupCount>{}};
// Serialises registrations, so that two threads registering one new name get one bit.
// Built on first use and never destroyed, so that it works during the static initialisation
// and destruction of other files too (a mutex need not be a constant where the thread library
// initialises it at run time).
std::mutex& RegistrationLock() noexcept {
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* const lock = new (storage) std::mutex;
    return *lock;
}

std::uint64_t Lookup(std::uint32_t word) noexcept {
    const std::int32_t last = g_table.last.load(std::memory_order_acquire);
    for (std::int32_t bit = 0; bit <= last; ++bit) {
        if (g_table.names[bit].load(std::memory_order_relaxed) == word) {
            return std::uint64_t{1} << bit;
        }
    }
    return 0;
}

std::uint64_t RegisterLocked(std::uint32_t word) noexcept {
    if (const std::uint64_t mask = Lookup(word)) {
        return mask;
    }
    const std::int32_t last = g_table.last.load(std::memory_order_relaxed);
    if (last + 1 >= static_cast<std::int32_t>(kLogGroupCount)) {
        return 0;
    }
    const std::int32_t bit = last + 1;
    g_table.names[bit].store(word, std::memory_order_relaxed);
    g_table.last.fetch_add(1, std::memory_order_release);
    return std::uint64_t{1} << bit;
}

}  // namespace

std::uint64_t RegisterGroup(const char* name) noexcept {
    if (name == nullptr) {
        return 0;
    }
    const std::uint32_t word = PackName(name);
    std::lock_guard<std::mutex> lock(RegistrationLock());
    return RegisterLocked(word);
}

std::uint64_t FindGroup(const char* name) noexcept {
    if (name == nullptr) {
        return 0;
    }
    return Lookup(PackName(name));
}

std::size_t DefinedGroupCount() noexcept {
    return static_cast<std::size_t>(g_table.last.load(std::memory_order_acquire) + 1);
}

void FormatGroups(char* buffer, std::size_t size, std::uint64_t mask) noexcept {
    if (buffer == nullptr || size == 0) {
        return;
    }
    std::size_t used = 0;
    bool first = true;
    for (std::size_t bit = 0; bit < kLogGroupCount; ++bit) {
        if ((mask & (std::uint64_t{1} << bit)) == 0) {
            continue;
        }
        if (size - used <= 1) {
            break;
        }
        if (!first) {
            buffer[used++] = LogTexts::kGroupSeparator[0];
            if (size - used <= 1) {
                break;
            }
        }
        first = false;
        const std::uint32_t word = g_table.names[bit].load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < kLogGroupNameLength && size - used > 1; ++i) {
            const char c = static_cast<char>((word >> (8 * i)) & 0xFF);
            if (c == '\0') {
                break;
            }
            buffer[used++] = c;
        }
    }
    buffer[used] = '\0';
}

}  // namespace Brox
