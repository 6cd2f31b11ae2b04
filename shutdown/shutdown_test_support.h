// What the shutdown plugin's end-to-end tests share: the host resources and the LCDS class the
// plugin follows, the resource event types, the values the tests deliver, and the bytes the
// plugin library keeps once its module is gone. Values only; each test owns its host and plugin.
#pragma once

#include <cstdint>
#include <string_view>

#include "binding/page_source.h"
#include "binding/property.h"
#include "core/memory/counting_allocator.h"

namespace Brox::Host::ShutdownTestSupport {

inline constexpr const char* kPlatformEnabled =
    "/gux-platform-config/v1/namespaces/PlatformShutdown/Enabled";
inline constexpr const char* kPlatformDuration =
    "/gux-platform-config/v1/namespaces/PlatformShutdown/Duration";
inline constexpr const char* kVnoEnabled =
    "/gux-platform-config/v1/namespaces/VnoAlphaShutdown/Enabled";
inline constexpr const char* kVnoCountdown =
    "/gux-platform-config/v1/namespaces/VnoAlphaShutdown/Countdown";
inline constexpr const char* kSession = "/gux-login/v1/session";
inline constexpr const char* kNotification = "/gux-shutdown/v1/notification";
inline constexpr const char* kForcedShutdown =
    "com.broxgames.platform.messaging.ForcedClientShutdown";

// The resource event types as the host numbers them.
inline constexpr int kCreate = 0;
inline constexpr int kUpdate = 1;
inline constexpr int kDelete = 2;

inline BindingProperty Bool(bool value) {
    BindingProperty property;
    property.SetBool(value);
    return property;
}

// The body of a forced-shutdown message.
inline BindingProperty Message(std::string_view reason, std::string_view info) {
    BindingProperty body;
    body.Member("reason").SetString(reason);
    body.Member("additionalInfo").SetString(info);
    return body;
}

// What the plugin library keeps once its module is gone: the page source object itself, one
// block (never destroyed, since trees may give pages back during process exit; it holds no
// memory of its own while it holds no region). The same type in this program has the same size.
inline std::uint64_t PageSourceBytes() {
    void* block = Memory::Allocate(sizeof(BindingPageSource));
    const std::uint64_t size = Memory::BlockSize(block);
    Memory::Free(block);
    return size;
}

}  // namespace Brox::Host::ShutdownTestSupport
