/*
 * Turns two configuration switches and the forced-shutdown messages into one countdown that ends
 * in a logout. A switch change edits the list in OnSwitchChanged and then goes through Publish,
 * which logs the time left and announces the first entry. A message adds an entry already at zero
 * and leaves the shutdown itself to the next tick. OnTick lowers the first entry and calls
 * ShutdownNow when it runs out; a switch found on when its subscription starts goes there
 * directly. The paths share notifications_, whose front is read as the most urgent entry, so an
 * insert or a new countdown must be followed by SortNotifications.
 */
#include "shutdown/shutdown_module.h"

#include <algorithm>
#include <cmath>

#include "logging/log_print.h"

namespace Brox::Client::Shutdown {
namespace {

using Api::ShutdownNotification;
using Api::ShutdownReason;

// The group mask of every line the plugin logs.
constexpr std::uint64_t kShutdownLogGroups = kLogGroupDbg;

constexpr const char* kNoNotificationMessage = "No shutdown notifications are currently active.";

// Case matters. A suspension must match exactly while a ban matches by prefix, so
// "USER_BANNED_CHEATING" passes but "USER_SUSPENDED_FOR_A_WEEK" does not.
bool IsAcceptedReason(std::string_view reason) {
    return reason == "USER_SUSPENDED" || reason.starts_with("USER_BANNED");
}

}  // namespace

ShutdownModule::~ShutdownModule() {
    notifications_.clear();
}

void ShutdownModule::RegisterApi() {
    RegisterLcdsType<Lcds::ForcedClientShutdown>("ShutdownLcdsForcedClientShutdown",
                                                 kForcedShutdownClass)
        .AddField(&Lcds::ForcedClientShutdown::reason, "reason")
        .AddField(&Lcds::ForcedClientShutdown::additionalInfo, "additionalInfo");
    // ReasonName looks these names up for the log lines, so renaming one changes the log text as
    // well as the published value.
    RegisterEnum<ShutdownReason>("ShutdownReason")
        .AddValue("Invalid", ShutdownReason::Invalid)
        .AddValue("PlatformMaintenance", ShutdownReason::PlatformMaintenance)
        .AddValue("VnoAlphaDisabled", ShutdownReason::VnoAlphaDisabled)
        .AddValue("PlayerBanned", ShutdownReason::PlayerBanned);
    RegisterRecord<ShutdownNotification>("ShutdownNotification")
        .AddField(&ShutdownNotification::reason, "reason")
        .AddField(&ShutdownNotification::countdown, "countdown")
        .AddField(&ShutdownNotification::additionalInfo, "additionalInfo");
    // The getter captures this and reads the list anew for each GET.
    RegisterResource(kNotificationPath, [this] { return GetNotification(); });
}

// A switch's current value can arrive as a Create event while it is being subscribed, so the
// handlers, and even ShutdownNow, may run before this returns. Each switch carries its own reason
// and duration path into the shared handler.
bool ShutdownModule::Start() {
    SubscribeLcds<Lcds::ForcedClientShutdown>(
        kForcedShutdownClass,
        [this](const Lcds::ForcedClientShutdown& message) { OnForcedClientShutdown(message); });
    SubscribeResource<BindingProperty>(
        kPlatformShutdownEnabledPath, [this](const PluginResourceEvent& event) {
            OnSwitchChanged(event, ShutdownReason::PlatformMaintenance,
                            kPlatformShutdownDurationPath);
        });
    SubscribeResource<BindingProperty>(kVnoAlphaShutdownEnabledPath,
                                       [this](const PluginResourceEvent& event) {
                                           OnSwitchChanged(event, ShutdownReason::VnoAlphaDisabled,
                                                           kVnoAlphaShutdownCountdownPath);
                                       });
    StartTimer(kTickTimerName, kTickSeconds, [this] { OnTick(); });
    return true;
}

const char* ShutdownModule::ReasonName(ShutdownReason reason) const {
    const char* name = Api().EnumValueName(StaticType::Identity<ShutdownReason>(),
                                           static_cast<std::int32_t>(reason));
    // The result goes to a "%s" in the log calls, where a null pointer would be undefined
    // behaviour.
    return name != nullptr ? name : "";
}

// Equal countdowns keep their order of arrival: of two bans at 0, the earlier one stays first and
// is the one shown.
void ShutdownModule::SortNotifications() {
    std::stable_sort(notifications_.begin(), notifications_.end(),
                     [](const ShutdownNotification& a, const ShutdownNotification& b) {
                         return a.countdown < b.countdown;
                     });
}

// Every handler below follows the module's rule: a log line, a published change and a request
// are host calls, inside which the host may run other plugin work (which changes the list) or
// shut the plugin down. No position in the list is kept across one; the list is read again
// afterwards, and a handler that finds the module shutting down does nothing further.

void ShutdownModule::OnForcedClientShutdown(const Lcds::ForcedClientShutdown& message) {
    if (!IsAcceptedReason(message.reason)) {
        return;
    }
    // With a countdown of 0 the next tick gives -1 and shuts down. No existing entry is looked up,
    // so two messages make two entries.
    notifications_.push_back({ShutdownReason::PlayerBanned, 0.0f, message.additionalInfo});
    SortNotifications();
    LogPrint(LogLevel::Always, kShutdownLogGroups, "gux-shutdown: %s: %s", message.reason.c_str(),
             message.additionalInfo.c_str());
    PublishFirst();
}

void ShutdownModule::OnSwitchChanged(const PluginResourceEvent& event, ShutdownReason reason,
                                     std::string_view durationPath) {
    const bool on = event.data.IsTrue();
    switch (event.eventType) {
        case PluginResourceEventType::Create:
            if (on) {
                // A switch already on at subscription gets no countdown and its duration is not
                // read. ShutdownNow publishes for itself, hence the return past Publish.
                ShutdownNow(reason);
                return;
            }
            break;
        case PluginResourceEventType::Update:
            if (on) {
                // Read first, then find: while the duration is read (a streamed answer yields to
                // the host) other work may add, sort or remove notifications.
                RequestOutcome<std::int64_t> duration = GetAs<std::int64_t>(durationPath);
                if (ShuttingDown()) {
                    return;
                }
                // An unreadable duration becomes 300 seconds. A value of zero or less is kept and
                // runs out at the first tick that reaches it.
                const std::int64_t seconds = duration ? duration.Value() : kDefaultDurationSeconds;
                const float countdown = static_cast<float>(static_cast<double>(seconds));
                const auto existing = FindNotification(reason);
                if (existing != notifications_.end()) {
                    // A repeated "on" restarts the entry from the newly read duration instead of
                    // adding a second one for the same reason.
                    existing->countdown = countdown;
                } else {
                    notifications_.push_back({reason, countdown, ""});
                }
                SortNotifications();
            } else {
                Cancel(reason);
            }
            break;
        case PluginResourceEventType::Delete:
            Cancel(reason);
            break;
        default:
            break;
    }
    if (ShuttingDown()) {
        return;
    }
    // Reached even when nothing changed, so a switch that is off at start still publishes the
    // empty list as deleted.
    Publish();
}

std::vector<ShutdownNotification>::iterator ShutdownModule::FindNotification(
    ShutdownReason reason) {
    return std::find_if(notifications_.begin(), notifications_.end(),
                        [reason](const ShutdownNotification& n) { return n.reason == reason; });
}

// Erasing keeps the remaining order, so no sort is needed. Publishing is left to the caller, which
// then shows the next entry, if any.
void ShutdownModule::Cancel(ShutdownReason reason) {
    const auto existing = FindNotification(reason);
    if (existing == notifications_.end()) {
        return;
    }
    // Removed before the line is logged, so that no position is held across the log write.
    notifications_.erase(existing);
    LogPrint(LogLevel::Always, kShutdownLogGroups, "gux-shutdown: %s: Shutdown has been CANCELED",
             ReasonName(reason));
}

void ShutdownModule::LogCountdown(const ShutdownNotification& notification, double shown,
                                  bool minutes) {
    LogPrint(LogLevel::Always, kShutdownLogGroups, "gux-shutdown: %s: Shutdown in %f %s",
             ReasonName(notification.reason), shown, minutes ? "minutes" : "seconds");
}

void ShutdownModule::PublishFirst() {
    if (ShuttingDown() || notifications_.empty()) {
        return;
    }
    const ShutdownNotification first = notifications_.front();
    PublishResource(PluginResourceEventType::Update, kNotificationPath, first);
}

void ShutdownModule::Publish() {
    if (notifications_.empty()) {
        PublishResourceDeleted(kNotificationPath);
        return;
    }
    const ShutdownNotification first = notifications_.front();
    // Rounds up, first to whole seconds and then to minutes: 90 shows as 2 minutes, 61 also as 2
    // minutes, and 60 as 60 seconds.
    double shown = std::ceil(static_cast<double>(first.countdown));
    const bool minutes = shown > kMinuteThreshold;
    if (minutes) {
        shown = std::ceil(shown / 60.0);
    }
    LogCountdown(first, shown, minutes);
    PublishFirst();
}

void ShutdownModule::OnTick() {
    if (notifications_.empty()) {
        return;
    }
    ShutdownNotification& first = notifications_.front();
    double before = std::ceil(static_cast<double>(first.countdown));
    first.countdown = first.countdown - kTickSeconds;
    if (first.countdown <= 0.0f) {
        // The reason is passed by value, so the reference to the first entry is not used once
        // ShutdownNow empties the list.
        ShutdownNow(first.reason);
        return;
    }
    double after = std::ceil(static_cast<double>(first.countdown));
    const bool minutes = after > kMinuteThreshold;
    if (minutes) {
        before = std::ceil(before / 60.0);
        after = std::ceil(after / 60.0);
    }
    // Speaks only when the displayed figure drops. From 62 to 61 both round to 2 minutes, so
    // nothing happens; from 241 to 240 it goes from 5 to 4; from 61 to 60 the unit turns to
    // seconds and 61 > 60 gives the first seconds line.
    if (before > after) {
        const ShutdownNotification shown = first;
        LogCountdown(shown, after, minutes);
        PublishFirst();
    }
}

void ShutdownModule::ShutdownNow(ShutdownReason reason) {
    LogPrint(LogLevel::Always, kShutdownLogGroups, "gux-shutdown: %s: Shutting down NOW.",
             ReasonName(reason));
    if (ShuttingDown()) {
        return;
    }
    // Built from the argument, not from the list, because a switch found on at start never had an
    // entry there.
    PublishResource(PluginResourceEventType::Update, kNotificationPath,
                    ShutdownNotification{reason, 0.0f, ""});
    if (ShuttingDown()) {
        return;
    }
    const bool loggedOut = static_cast<bool>(Delete(kLoginSessionPath));
    // The host may shut the plugin down inside the logout: then nothing more is done.
    if (ShuttingDown()) {
        return;
    }
    // A failed logout is only logged, not retried; the list is emptied either way.
    if (!loggedOut) {
        LogPrint(LogLevel::Warn, kShutdownLogGroups,
                 "gux-shutdown: Failed to logout when shutdown countdown reached zero.");
        if (ShuttingDown()) {
            return;
        }
    }
    // Drops the other reasons' entries too, so two bans lead to one logout and the next tick finds
    // nothing to count.
    notifications_.clear();
    PublishResourceDeleted(kNotificationPath);
}

// Shows the countdown of this moment, which can be lower than the last published one: 61 while the
// last event still said 90.
ResourceAnswer<ShutdownNotification> ShutdownModule::GetNotification() const {
    if (notifications_.empty()) {
        return HttpResponse{404, kNoNotificationMessage};
    }
    return notifications_.front();
}

}  // namespace Brox::Client::Shutdown
