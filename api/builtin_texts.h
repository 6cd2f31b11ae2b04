// The fixed texts of the built-in registry items: tags, the callback event's name and
// description. The types' own descriptions stand with their registration (async_types.cpp,
// help_types.cpp).
#pragma once

namespace Brox::BuiltinTexts {

inline constexpr const char* kBuiltinTag = "$builtin";
inline constexpr const char* kAsyncTag = "async";
inline constexpr const char* kHelpTag = "help";

inline constexpr const char* kCallbackEvent = "OnCallback";
inline constexpr const char* kCallbackEventPayload = "BindingCallbackEvent";
inline constexpr const char* kCallbackEventDescription = "Fired when a callback is invoked.";

}  // namespace Brox::BuiltinTexts
