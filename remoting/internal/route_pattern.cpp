#include "remoting/internal/route_pattern.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace Brox::internal {
namespace {

bool Allowed(RoutePattern::GroupKind kind, char c) {
    if (kind == RoutePattern::GroupKind::Segment) {
        return c != '/';
    }
    return c != '\n' && c != '\r';
}

bool LiteralAt(std::string_view text, std::size_t position, const std::string& literal) {
    return text.size() - position >= literal.size() &&
           text.compare(position, literal.size(), literal) == 0;
}

}  // namespace

void RoutePattern::AppendLiteral(char c) {
    if (groups.empty()) {
        head.push_back(c);
    } else {
        groups.back().after.push_back(c);
    }
}

void RoutePattern::AppendGroup(GroupKind kind) {
    groups.push_back(Group{kind, std::string()});
}

bool RoutePattern::Match(std::string_view text, std::vector<Capture>& captures) const {
    captures.clear();
    const std::size_t n = text.size();
    if (!LiteralAt(text, 0, head)) {
        return false;
    }
    if (groups.empty()) {
        return n == head.size();
    }

    // Bit (g - 1) * (n + 1) + j of `tails` (for g = 1 .. k - 1): the pattern from group g on
    // matches text[j..]. After the last group's literal only the end of the text may follow.
    // The table of a short path lives on the stack.
    const std::size_t k = groups.size();
    captures.reserve(k);
    const std::size_t width = n + 1;
    const std::size_t words = ((k - 1) * width + 63) / 64;
    std::uint64_t local[kLocalTailBits / 64];
    std::vector<std::uint64_t> heap;
    std::uint64_t* tails = local;
    if (words > std::size(local)) {
        heap.resize(words);
        tails = heap.data();
    } else {
        std::fill_n(local, words, std::uint64_t{0});
    }
    auto tailMatches = [&](std::size_t g, std::size_t j) -> bool {
        if (g == k) {
            return j == n;
        }
        const std::size_t bit = (g - 1) * width + j;
        return ((tails[bit / 64] >> (bit % 64)) & 1) != 0;
    };
    // Group g can end at p: its literal follows at p and the pattern after it matches.
    auto anchor = [&](std::size_t g, std::size_t p) -> bool {
        const std::string& after = groups[g].after;
        return n - p >= after.size() && tailMatches(g + 1, p + after.size()) &&
               LiteralAt(text, p, after);
    };
    for (std::size_t g = k - 1; g >= 1; --g) {
        bool next = false;
        for (std::size_t j = n + 1; j-- > 0;) {
            const bool here = anchor(g, j) || (j < n && next && Allowed(groups[g].kind, text[j]));
            if (here) {
                const std::size_t bit = (g - 1) * width + j;
                tails[bit / 64] |= std::uint64_t{1} << (bit % 64);
            }
            next = here;
        }
    }

    // Forward, greedy: each group takes the longest run it allows after which the rest matches.
    std::size_t position = head.size();
    for (std::size_t g = 0; g < k; ++g) {
        std::size_t end = position;
        while (end < n && Allowed(groups[g].kind, text[end])) {
            ++end;
        }
        bool found = false;
        for (std::size_t p = end + 1; p-- > position;) {
            if (anchor(g, p)) {
                captures.push_back(Capture{position, p - position});
                position = p + groups[g].after.size();
                found = true;
                break;
            }
        }
        if (!found) {
            captures.clear();
            return false;
        }
    }
    return position == n;
}

}  // namespace Brox::internal
