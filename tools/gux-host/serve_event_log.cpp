/*
 * Keeps a bounded window of numbered lines under one mutex: Append adds at the back and drops the
 * oldest, Read copies what follows a reader's number, and Close wakes the waiting.
 */
#include "tools/gux-host/serve_event_log.h"

namespace Brox::GuxHost {

uint64_t EventLog::Append(std::string line) {
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
        if (lines_.size() > kCapacity) {
            lines_.pop_front();
            ++first_;
        }
        // With 20001 lines appended, first_ is 2 and 20000 are kept: 2 + 20000 - 1 = 20001.
        number = first_ + lines_.size() - 1;
    }
    changed_.notify_all();
    return number;
}

EventLog::Batch EventLog::Read(uint64_t after, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto available = [&] { return closed_ || first_ + lines_.size() - 1 > after; };
    if (!available()) {
        changed_.wait_for(lock, wait, available);
    }
    Batch batch;
    batch.closed = closed_;
    uint64_t next = after + 1;
    if (next < first_) {
        batch.missed = first_ - next;
        next = first_;
    }
    for (uint64_t number = next; number < first_ + lines_.size(); ++number) {
        batch.lines.emplace_back(number, lines_[static_cast<std::size_t>(number - first_)]);
    }
    return batch;
}

uint64_t EventLog::Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_ + lines_.size() - 1;
}

void EventLog::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace Brox::GuxHost
