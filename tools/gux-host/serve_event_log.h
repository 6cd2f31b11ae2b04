// The timeline of a `gux-host serve` session as JSON lines (the records of `run --json`), kept
// for the readers of the event stream (/_host/events) and for the answers of host controls.
//
// The host thread appends; any number of HTTP threads read, each from a position of its own,
// and wait for more. Appending never waits for a reader: the log keeps the last kCapacity lines,
// and a reader that falls further behind (a slow or vanished client) is told how many it missed
// instead of holding anything up. Lines are numbered from 1 in the order they were appended.
//
// Ownership: the log owns copies of its lines; a Batch owns copies of what it hands out.
// Threads: every member may be called from any thread (one lock, held only while copying).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Brox::GuxHost {

class EventLog {
public:
    // How many lines the log keeps: 20000 (a countdown of five minutes is about 700 lines).
    static constexpr std::size_t kCapacity = 20000;

    struct Batch {
        std::vector<std::pair<uint64_t, std::string>> lines;  // number and text, in order
        uint64_t missed = 0;  // lines after the reader's position that are no longer kept
        bool closed = false;  // the log was closed: nothing more will come
    };

    // Adds a line (one JSON object, no newline); returns its number.
    uint64_t Append(std::string line);
    // The lines after number `after` (0: from the first kept), waiting up to `wait` for one when
    // none is there yet.
    [[nodiscard]] Batch Read(uint64_t after, std::chrono::milliseconds wait);
    // The number of the last line appended (0 before the first).
    [[nodiscard]] uint64_t Last() const;
    // Wakes every reader; later reads return at once with `closed` set.
    void Close();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    uint64_t first_ = 1;  // the number of lines_.front()
    bool closed_ = false;
};

}  // namespace Brox::GuxHost
