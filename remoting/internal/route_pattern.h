// The matcher behind template routes. A route template compiles to a regular expression made of
// literal characters and three kinds of group: "([^/]*)", "(.*)" and "#(.*)". RoutePattern is
// the same expression in a form that can be matched without recursion: the literal head, then
// per group its kind and the literal that follows it.
//
// Match gives what std::regex_match with the ECMAScript grammar gives for that expression: a
// full match, groups greedy in order (each takes the longest text that still lets the rest of
// the pattern match), "." not matching "\n" or "\r". It runs in time linear in the path for
// every group (times the length of the literal that follows it) and keeps one bit per path
// position for every group after the first, where the engine's backtracking matcher recurses
// once per character and overflows a thread's stack on paths of a few thousand characters.
//
// Plain data; Match is const and reentrant.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Brox::internal {

struct RoutePattern {
    enum class GroupKind : unsigned char {
        Segment,  // [^/]*
        Rest,     // .*  (every byte but "\n" and "\r")
    };
    struct Group {
        GroupKind kind;
        std::string after;  // the literal between this group and the next (or the end)
    };
    struct Capture {
        std::size_t offset;
        std::size_t length;
    };

    // A path whose table of tails (one bit per path position for every group after the first)
    // fits this many bits is matched without allocating it: the table lives on the stack.
    static constexpr std::size_t kLocalTailBits = 4096;

    std::string head;  // the literal before the first group
    std::vector<Group> groups;

    // Appends a literal character at the current end of the pattern.
    void AppendLiteral(char c);
    void AppendGroup(GroupKind kind);

    // Whether the whole of `text` matches. On a match `captures` holds one entry per group, in
    // order; otherwise its content is unspecified.
    [[nodiscard]] bool Match(std::string_view text, std::vector<Capture>& captures) const;
};

}  // namespace Brox::internal
