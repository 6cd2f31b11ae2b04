// The frame stack of the iterative walks over nested values (host value conversion): the first
// kInline frames live inside the object, on the caller's stack, and deeper ones in a
// std::vector, so that a shallow value costs no allocation and a value nested a million levels
// deep costs heap memory rather than thread stack.
//
// Frames are plain data (default-constructible, copyable). Push may throw std::bad_alloc;
// nothing else throws. One walk, one thread.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace Brox::internal {

template <typename Frame, std::size_t kInline>
class WalkStack {
public:
    [[nodiscard]] bool Empty() const noexcept { return size_ == 0; }

    // The frame pushed last; the stack must not be empty. Valid until the next Push or Pop.
    Frame& Top() noexcept {
        return size_ <= kInline ? inline_[size_ - 1] : overflow_[size_ - 1 - kInline];
    }

    void Push(const Frame& frame) {
        if (size_ < kInline) {
            inline_[size_] = frame;
        } else {
            overflow_.push_back(frame);
        }
        ++size_;
    }

    void Pop() noexcept {
        if (size_ > kInline) {
            overflow_.pop_back();
        }
        --size_;
    }

private:
    std::array<Frame, kInline> inline_{};
    std::vector<Frame> overflow_;
    std::size_t size_ = 0;
};

}  // namespace Brox::internal
