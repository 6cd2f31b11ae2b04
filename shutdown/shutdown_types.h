// The shutdown plugin's own types: the reason and the notification it publishes as the
// resource "/gux-shutdown/v1/notification", and the body of the LCDS forced-shutdown message.
//
// Plain data; ShutdownModule registers them (reason and notification with the module's tags,
// the LCDS body without).
#pragma once

#include <cstdint>
#include <string>

namespace Brox::Client::Shutdown {

namespace Api {

enum class ShutdownReason : std::int32_t {
    Invalid = 0,
    PlatformMaintenance = 1,  // the platform configuration's PlatformShutdown switch
    VnoAlphaDisabled = 2,     // the platform configuration's VnoAlphaShutdown switch
    PlayerBanned = 3,         // an LCDS forced-shutdown message
};

struct ShutdownNotification {
    ShutdownReason reason = ShutdownReason::Invalid;
    float countdown = 0.0f;  // seconds left; 0 for a ban
    std::string additionalInfo;
};

}  // namespace Api

namespace Lcds {

// The body of an LCDS message of the forced-shutdown class.
struct ForcedClientShutdown {
    std::string reason;
    std::string additionalInfo;
};

}  // namespace Lcds

}  // namespace Brox::Client::Shutdown
