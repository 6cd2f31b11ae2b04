// Test support (no GoogleTest): CapturingLogTarget, a console log target that keeps the lines
// it is given, in storage reserved when it is built, so that writing to it allocates nothing.
// The test owns the target; the log manager only points at it while it is attached.
//
//     CapturingLogTarget capture;                      // room for 64 lines
//     capture.Configure({0, 0, 0, "#L| #M"});          // attached, last in the list
//     LogPrint(LogLevel::Warn, kLogGroupDbg, "%d", 7);
//     EXPECT_EQ(capture.Line(0), "  WARN| 7\n");
//
// Lines beyond the capacity are counted (Writes) but not kept. The target detaches itself when
// destroyed. Its readers take the target's lock, so a test may read while other threads log.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "logging/console_log_targets.h"
#include "logging/line_format.h"

namespace Brox::TestSupport {

class CapturingLogTarget final : public BaseConsoleLogTarget {
public:
    // Lines kept when nothing else is asked for (64).
    static constexpr std::size_t kDefaultLineCapacity = 64;
    static constexpr const char* kName = "CapturingLogTarget";

    explicit CapturingLogTarget(std::size_t lineCapacity = kDefaultLineCapacity)
        : storage_(lineCapacity * kLogLineCapacity), lengths_(lineCapacity) {}
    ~CapturingLogTarget() override { Detach(); }

    const char* GetName() const noexcept override { return kName; }

    // Lines written, kept or not.
    std::size_t Writes() const {
        std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
        return writes_;
    }
    std::size_t Flushes() const {
        std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
        return flushes_;
    }
    // Lines kept (at most the capacity).
    std::size_t KeptLines() const {
        std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
        return writes_ < lengths_.size() ? writes_ : lengths_.size();
    }
    // Kept line `index` with its line feed; empty when there is no such line. The view stays
    // valid until Clear or destruction.
    std::string_view Line(std::size_t index) const {
        std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
        if (index >= writes_ || index >= lengths_.size()) {
            return {};
        }
        return std::string_view(&storage_[index * kLogLineCapacity], lengths_[index]);
    }
    // Copies of the kept lines (allocates).
    std::vector<std::string> Lines() const {
        std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < writes_ && i < lengths_.size(); ++i) {
            lines.emplace_back(&storage_[i * kLogLineCapacity], lengths_[i]);
        }
        return lines;
    }
    void Clear() {
        std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
        writes_ = 0;
        flushes_ = 0;
    }

    bool Write(const LogRecord& record) override {
        char line[kLogLineCapacity];
        FormatRecord(record, line);
        std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
        if (writes_ < lengths_.size()) {
            const std::size_t length = std::strlen(line);  // < kLogLineCapacity
            std::memcpy(&storage_[writes_ * kLogLineCapacity], line, length);
            lengths_[writes_] = length;
        }
        ++writes_;
        return true;
    }
    void Flush() override {
        std::lock_guard<Platform::RecursiveLock> guard(TargetLock());
        ++flushes_;
    }

private:
    std::vector<char> storage_;
    std::vector<std::size_t> lengths_;
    std::size_t writes_ = 0;
    std::size_t flushes_ = 0;
};

}  // namespace Brox::TestSupport
