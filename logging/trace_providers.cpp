/*
 * Registers four fixed event providers with a tracing backend, keeps what clients ask of each one,
 * and writes the thread-name event. Start gives the backend the address of each provider's state
 * as callback context, and EnableCallback later finds its provider again through that pointer
 * alone. The callback works out once, per request, which events are selected, so that a query is a
 * single atomic load and a shift. Writing needs both a stored handle and the event's bit, and
 * these arrive by different routes: the handle from Start, the bit from the callback. The backend
 * object has to outlive the set, because Stop, also run by the destructor, calls through it.
 */
#include "logging/trace_providers.h"

#include <cstring>

#include "core/platform/platform.h"
#include "logging/log_texts.h"

namespace Brox {
namespace {

// Four fixed, distinct provider GUIDs of this library, and each provider's events.
constexpr TraceProviderInfo kProviders[kTraceProviderCount] = {
    {{0x26540733, 0x9f6e, 0x4b7f, {0x96, 0x90, 0xa1, 0x65, 0xc2, 0x8a, 0xe1, 0x03}},
     1,
     {{1, 0}, {0, 0}}},
    {{0xb198a54a, 0x27b0, 0x4649, {0x94, 0x45, 0xcd, 0xf4, 0x8a, 0x8a, 0x03, 0x2f}},
     1,
     {{1, 0}, {0, 0}}},  // the thread-name event
    {{0x23735181, 0xe1f6, 0x4fc6, {0xa6, 0x27, 0xb8, 0xcf, 0x29, 0x91, 0x65, 0xd5}},
     1,
     {{0, 0}, {0, 0}}},
    {{0x2124dab9, 0x01e3, 0x461b, {0xa5, 0x8c, 0x82, 0x9b, 0x88, 0x10, 0x8b, 0x03}},
     2,
     {{1, 0}, {2, 0}}},
};

// Whether a client's request selects an event: the requested level is 0 or not below the
// event's; and the event's keyword is 0, or it shares a bit with match-any and holds every
// bit of match-all.
bool Selects(const TraceEventInfo& event, std::uint8_t level, std::uint64_t matchAny,
             std::uint64_t matchAll) {
    // A requested level of 0 means no level limit. Every event in the table has level 0, so at
    // present this test passes for any request and the keywords decide.
    const bool levelOk = level == 0 || level >= event.level;
    // With match-any 3 and match-all 2, keyword 2 passes (2 & 3 is non-zero, 2 & 2 equals 2),
    // while keyword 1 fails because 1 & 2 is 0. A match-all of 0 demands nothing.
    const bool keywordOk = event.keyword == 0 || ((event.keyword & matchAny) != 0 &&
                                                  (event.keyword & matchAll) == matchAll);
    return levelOk && keywordOk;
}

}  // namespace

const Platform::TraceEventDescriptor kThreadNameEvent = {
    /*id=*/103,    /*version=*/0, /*channel=*/0, /*level=*/0,
    /*opcode=*/14, /*task=*/2,    /*keyword=*/1,
};

// An index past the end yields the first provider's description instead of an error, so a caller
// that needs to notice a bad index must check it beforehand.
const TraceProviderInfo& TraceProviderDescription(std::size_t index) noexcept {
    return kProviders[index < kTraceProviderCount ? index : 0];
}

void TraceProviderSet::Start(const Platform::TraceBackend* backend) noexcept {
    backend_ = backend;
    for (std::size_t i = 0; i < kTraceProviderCount; ++i) {
        // Set before any registration, because the backend may run the callback from inside
        // registerProvider and the callback uses the index to find its event table.
        providers_[i].index = i;
    }
    if (backend_ == nullptr || backend_->registerProvider == nullptr) {
        return;  // tracing off
    }
    for (std::size_t i = 0; i < kTraceProviderCount; ++i) {
        ProviderState& state = providers_[i];
        // Makes a repeated Start harmless for registered providers, while one whose registration
        // failed earlier is tried again.
        if (state.handle.load(std::memory_order_acquire) != 0) {
            continue;
        }
        std::uint64_t handle = 0;
        const std::uint32_t status =
            backend_->registerProvider(&kProviders[i].guid, &EnableCallback, &state, &handle);
        if (status == 0) {
            // Stored only after registerProvider has returned, so a callback delivered during
            // registration still sees handle 0 and nothing could be written from there. That is
            // why the thread name is written after the loop.
            state.handle.store(handle, std::memory_order_release);
        }
    }
    if (IsEventEnabled(kThreadNameProvider, 0)) {
        WriteThreadName(Platform::CurrentThreadId(), LogTexts::kMainThreadName);
    }
}

void TraceProviderSet::Stop() noexcept {
    // The test-then-decrement form visits 3, 2, 1, 0 and ends without the unsigned index wrapping
    // inside the body.
    for (std::size_t i = kTraceProviderCount; i-- > 0;) {
        // Taking the handle and leaving 0 in one step means each handle is unregistered at most
        // once, even when Stop is called again by the destructor.
        const std::uint64_t handle = providers_[i].handle.exchange(0, std::memory_order_acq_rel);
        if (handle != 0 && backend_ != nullptr && backend_->unregisterProvider != nullptr) {
            backend_->unregisterProvider(handle);
        }
    }
}

std::uint64_t TraceProviderSet::Handle(std::size_t provider) const noexcept {
    return provider < kTraceProviderCount
               ? providers_[provider].handle.load(std::memory_order_acquire)
               : 0;
}

bool TraceProviderSet::IsProviderEnabled(std::size_t provider) const noexcept {
    return provider < kTraceProviderCount &&
           providers_[provider].enabled.load(std::memory_order_acquire);
}

bool TraceProviderSet::IsEventEnabled(std::size_t provider, std::size_t event) const noexcept {
    // The provider is checked first because the second test indexes the table with it.
    if (provider >= kTraceProviderCount || event >= kProviders[provider].eventCount) {
        return false;
    }
    return (providers_[provider].eventBits.load(std::memory_order_acquire) >> event) & 1u;
}

std::uint8_t TraceProviderSet::EnabledLevel(std::size_t provider) const noexcept {
    return provider < kTraceProviderCount
               ? providers_[provider].level.load(std::memory_order_acquire)
               : 0;
}

std::uint64_t TraceProviderSet::MatchAnyKeyword(std::size_t provider) const noexcept {
    return provider < kTraceProviderCount
               ? providers_[provider].matchAny.load(std::memory_order_acquire)
               : 0;
}

std::uint64_t TraceProviderSet::MatchAllKeyword(std::size_t provider) const noexcept {
    return provider < kTraceProviderCount
               ? providers_[provider].matchAll.load(std::memory_order_acquire)
               : 0;
}

std::uint32_t TraceProviderSet::WriteThreadName(std::uint32_t threadId, const char* name) noexcept {
    const std::uint64_t handle = Handle(kThreadNameProvider);
    if (handle == 0 || !IsEventEnabled(kThreadNameProvider, 0)) {
        return 0;
    }
    if (backend_ == nullptr || backend_->write == nullptr) {
        return 0;
    }
    const char* text = name != nullptr ? name : LogTexts::kNoThreadName;
    // The items point at the parameter and the text, not at copies, and both stay alive for the
    // call. The size counts the NUL: "Main thread" is sent as 12 bytes.
    const Platform::TraceDataItem items[2] = {
        {&threadId, static_cast<std::uint32_t>(sizeof threadId)},
        {text, static_cast<std::uint32_t>(std::strlen(text) + 1)},
    };
    return backend_->write(handle, &kThreadNameEvent, 2, items);
}

void TraceProviderSet::EnableCallback(const Platform::TraceGuid*, std::uint32_t controlCode,
                                      std::uint8_t level, std::uint64_t matchAnyKeyword,
                                      std::uint64_t matchAllKeyword, const void*, void* context) {
    auto* state = static_cast<ProviderState*>(context);
    if (state == nullptr || state->index >= kTraceProviderCount) {
        return;
    }
    switch (controlCode) {
        case Platform::kTraceControlDisable:
            // The fields are separate atomics, so a reader on another thread can see some old and
            // some new values while a request is applied.
            state->enabled.store(false, std::memory_order_release);
            state->level.store(0, std::memory_order_release);
            state->matchAny.store(0, std::memory_order_release);
            state->matchAll.store(0, std::memory_order_release);
            state->eventBits.store(0, std::memory_order_release);
            break;
        case Platform::kTraceControlEnable: {
            state->level.store(level, std::memory_order_release);
            state->matchAny.store(matchAnyKeyword, std::memory_order_release);
            state->matchAll.store(matchAllKeyword, std::memory_order_release);
            state->enabled.store(true, std::memory_order_release);
            const TraceProviderInfo& info = kProviders[state->index];
            // Starts from zero so that a new request replaces the earlier selection instead of
            // adding to it.
            std::uint32_t bits = 0;
            for (std::size_t e = 0; e < info.eventCount; ++e) {
                if (Selects(info.events[e], level, matchAnyKeyword, matchAllKeyword)) {
                    bits |= 1u << e;
                }
            }
            // One store of the finished mask, so no reader sees a half-built selection.
            state->eventBits.store(bits, std::memory_order_release);
            break;
        }
        default:
            break;  // other control codes (capture state) change nothing
    }
}

namespace {

struct ProcessTracing {
    // The member is fully constructed before this body runs, although it is declared below it.
    ProcessTracing() noexcept { set.Start(Platform::SystemTraceBackend()); }
    TraceProviderSet set;  // stopped by its destructor at exit
};

}  // namespace

TraceProviderSet& ProcessTraceProviders() noexcept {
    // The language runs this initialisation once even when several threads arrive together.
    static ProcessTracing tracing;
    return tracing.set;
}

}  // namespace Brox
