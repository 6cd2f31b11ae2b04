// The names of host events that carry resource changes and LCDS messages, and the match of a
// resource URI against a URI pattern.
//
//   ResourceChannelName("/gux-shutdown/v1/notification")
//       -> "OnJsonApiEvent_gux-shutdown_v1_notification"
//   LcdsEventName("com.example.Message")        -> "OnLcdsEvent_com_example_Message"
//   MatchResourcePattern("/a/*/c", "/a/xyz/c")  -> true
//
// Pure functions of their arguments.
#pragma once

#include <string>
#include <string_view>

namespace Brox::Client {

// The host event every resource change is published on.
inline constexpr const char* kResourceEventName = "OnJsonApiEvent";

// The channel of a URI: "OnJsonApiEvent" and the URI's non-empty pieces between "/", joined with
// "_", keeping at most 4 parts (6 when the first piece is "gux-platform-config").
[[nodiscard]] std::string ResourceChannelName(std::string_view uri);

// "OnLcdsEvent_" followed by the class name with every "." replaced by "_".
[[nodiscard]] std::string LcdsEventName(std::string_view className);

// Left to right without backtracking: a character other than "*" must equal the URI's; a "*"
// takes every following character up to the next "/" (possibly none), except that taking the
// URI's last character moves past the "*" at once. True when both are used up together.
[[nodiscard]] bool MatchResourcePattern(std::string_view pattern, std::string_view uri) noexcept;

}  // namespace Brox::Client
