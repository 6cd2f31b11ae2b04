#include "remoting/internal/route_pattern.h"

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

    // tails[g - 1][j] (for g = 1 .. k - 1): the pattern from group g on matches text[j..].
    // After the last group's literal only the end of the text may follow.
    const std::size_t k = groups.size();
    std::vector<std::vector<bool>> tails(k - 1);
    auto tailMatches = [&](std::size_t g, std::size_t j) -> bool {
        return g == k ? j == n : bool(tails[g - 1][j]);
    };
    // Group g can end at p: its literal follows at p and the pattern after it matches.
    auto anchor = [&](std::size_t g, std::size_t p) -> bool {
        const std::string& after = groups[g].after;
        return n - p >= after.size() && tailMatches(g + 1, p + after.size()) &&
               LiteralAt(text, p, after);
    };
    for (std::size_t g = k - 1; g >= 1; --g) {
        std::vector<bool>& tail = tails[g - 1];
        tail.assign(n + 1, false);
        bool next = false;
        for (std::size_t j = n + 1; j-- > 0;) {
            const bool here = anchor(g, j) || (j < n && next && Allowed(groups[g].kind, text[j]));
            tail[j] = here;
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
