// The member map of structures (binding/property.h): the ordered tree of a structure's members,
// a red-black tree whose nodes are cells of the tree's heap, with its bidirectional iterators,
// the range type behind BindingMemberRange and BindingConstMemberRange, and the member order
// (unsigned byte order of the names). Included at the end of binding/property.h; include that
// header, not this one.
//
// Ownership: a structure's header (binding/property.cpp) holds its map; the map's head node is
// part of the map, every member node is a heap cell of the structure's tree, created, linked,
// unlinked and freed by BindingProperty. Iterators and ranges own nothing.
//
// Threading: as the tree it belongs to (one thread at a time).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>

#include "binding/property.h"

namespace Brox::internal {

// ---- the member order -------------------------------------------------------------------------

// The first 8 bytes at `p` as an unsigned number whose order is the bytes' order.
inline std::uint64_t OrderedWord(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
        word = ((word & 0x00000000FFFFFFFFull) << 32) | ((word & 0xFFFFFFFF00000000ull) >> 32);
        word = ((word & 0x0000FFFF0000FFFFull) << 16) | ((word & 0xFFFF0000FFFF0000ull) >> 16);
        word = ((word & 0x00FF00FF00FF00FFull) << 8) | ((word & 0xFF00FF00FF00FF00ull) >> 8);
    }
    return word;
}

// Unsigned byte order of two texts, like strcmp (a text that begins the other comes first):
// negative, 0 or positive. Inline, eight bytes at a time.
inline int CompareNames(std::string_view a, std::string_view b) noexcept {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        const std::uint64_t x = OrderedWord(a.data() + i);
        const std::uint64_t y = OrderedWord(b.data() + i);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    for (; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// ---- the member tree --------------------------------------------------------------------------

// The links of a node of a structure's member tree (a red-black tree): the usual left, parent and
// right links, the colour, and the end marker that only the tree's head node carries.
struct MemberLinks {
    MemberLinks* left = nullptr;
    MemberLinks* parent = nullptr;
    MemberLinks* right = nullptr;
    std::uint8_t black = 0;      // 1 black, 0 red
    std::uint8_t endMarker = 0;  // 1 in the head node
};
// A member node: a heap cell holding the links and the member.
struct MemberNode : MemberLinks {
    template <typename... Args>
    explicit MemberNode(Args&&... args) : member(std::forward<Args>(args)...) {}
    BindingMember member;
};

// In-order neighbours; the head node is the end (its right link is the last member).
inline const MemberLinks* NextMember(const MemberLinks* node) noexcept {
    if (node->right != nullptr) {
        node = node->right;
        while (node->left != nullptr) {
            node = node->left;
        }
        return node;
    }
    const MemberLinks* up = node->parent;
    while (up->endMarker == 0 && node == up->right) {
        node = up;
        up = up->parent;
    }
    return up;
}
inline const MemberLinks* PreviousMember(const MemberLinks* node) noexcept {
    if (node->endMarker != 0) {
        return node->right;
    }
    if (node->left != nullptr) {
        node = node->left;
        while (node->right != nullptr) {
            node = node->right;
        }
        return node;
    }
    const MemberLinks* up = node->parent;
    while (up->endMarker == 0 && node == up->left) {
        node = up;
        up = up->parent;
    }
    return up;
}

// A bidirectional iterator over the members of a structure, in name order.
template <bool IsConst>
class MemberIterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = BindingMember;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<IsConst, const BindingMember*, BindingMember*>;
    using reference = std::conditional_t<IsConst, const BindingMember&, BindingMember&>;

    MemberIterator() noexcept = default;
    explicit MemberIterator(const MemberLinks* node) noexcept : node_(node) {}
    // A mutable iterator converts to a const one.
    template <bool OtherConst, typename = std::enable_if_t<IsConst && !OtherConst>>
    MemberIterator(const MemberIterator<OtherConst>& other) noexcept : node_(other.Node()) {}

    reference operator*() const noexcept {
        return const_cast<MemberNode*>(static_cast<const MemberNode*>(node_))->member;
    }
    pointer operator->() const noexcept { return &**this; }
    MemberIterator& operator++() noexcept {
        node_ = NextMember(node_);
        return *this;
    }
    MemberIterator operator++(int) noexcept {
        MemberIterator before = *this;
        ++*this;
        return before;
    }
    MemberIterator& operator--() noexcept {
        node_ = PreviousMember(node_);
        return *this;
    }
    MemberIterator operator--(int) noexcept {
        MemberIterator before = *this;
        --*this;
        return before;
    }
    friend bool operator==(const MemberIterator& a, const MemberIterator& b) noexcept {
        return a.node_ == b.node_;
    }

    const MemberLinks* Node() const noexcept { return node_; }

private:
    const MemberLinks* node_ = nullptr;
};

// The ordered tree of a structure's members (a red-black tree whose nodes are cells of the
// tree's heap), as the members' range sees it: iterators, size. The dynamic value changes it.
class MemberMap {
public:
    using iterator = MemberIterator<false>;
    using const_iterator = MemberIterator<true>;

    MemberMap() noexcept { Reset(); }
    MemberMap(const MemberMap&) = delete;
    MemberMap& operator=(const MemberMap&) = delete;

    iterator begin() noexcept { return iterator(head_.left); }
    iterator end() noexcept { return iterator(&head_); }
    const_iterator begin() const noexcept { return const_iterator(head_.left); }
    const_iterator end() const noexcept { return const_iterator(&head_); }
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

private:
    friend class Brox::BindingProperty;
    friend struct PropertyAccess;
    // Empty: no root, the head is its own first and last member.
    void Reset() noexcept {
        head_.parent = nullptr;
        head_.left = &head_;
        head_.right = &head_;
        head_.black = 0;
        head_.endMarker = 1;
        count_ = 0;
    }

    MemberLinks head_;  // parent: the root; left: the first member; right: the last
    std::size_t count_ = 0;
};

// ---- the member ranges ------------------------------------------------------------------------

// A range of members: begin and end, and the number of members between them. Iterator is
// MemberIterator<false> (values may be changed) or MemberIterator<true> (read only).
template <typename Iterator>
class MemberRange {
public:
    using iterator = Iterator;
    MemberRange() noexcept = default;
    MemberRange(iterator first, iterator last, std::size_t count) noexcept
        : first_(first), last_(last), count_(count) {}
    iterator begin() const noexcept { return first_; }
    iterator end() const noexcept { return last_; }
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

private:
    iterator first_{};
    iterator last_{};
    std::size_t count_ = 0;
};

}  // namespace Brox::internal
