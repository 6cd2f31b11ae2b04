/*
 * Turns switch changes and forced-shutdown messages into entries of one sorted list and drives
 * that list to a logout. Start connects each input to its handler; a handler edits notifications_,
 * restores the order where an entry was added or changed, and publishes the front entry. OnTick
 * then works on the front entry alone and hands over to ShutdownNow at zero, which a switch that
 * is already on reaches directly. RegisterApi supplies the enum names that ReasonName later looks
 * up for the log lines.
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

// The suspension reason must match whole, while a ban may carry a suffix: "USER_BANNED_CHEATING"
// passes, "USER_SUSPENDED_FOR_A_WEEK" does not. The comparison is case-sensitive.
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
    RegisterEnum<ShutdownReason>("ShutdownReason")
        .AddValue("Invalid", ShutdownReason::Invalid)
        .AddValue("PlatformMaintenance", ShutdownReason::PlatformMaintenance)
        .AddValue("VnoAlphaDisabled", ShutdownReason::VnoAlphaDisabled)
        .AddValue("PlayerBanned", ShutdownReason::PlayerBanned);
    RegisterRecord<ShutdownNotification>("ShutdownNotification")
        .AddField(&ShutdownNotification::reason, "reason")
        .AddField(&ShutdownNotification::countdown, "countdown")
        .AddField(&ShutdownNotification::additionalInfo, "additionalInfo");
    RegisterResource(kNotificationPath, [this] { return GetNotification(); });
}

bool ShutdownModule::Start() {
    SubscribeLcds<Lcds::ForcedClientShutdown>(
        kForcedShutdownClass,
        [this](const Lcds::ForcedClientShutdown& message) { OnForcedClientShutdown(message); });
    // Each lambda ties a switch to its reason and duration path, which lets OnSwitchChanged serve
    // both switches.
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
    // The timer runs whether or not anything is active; OnTick returns early on an empty list.
    StartTimer(kTickTimerName, kTickSeconds, [this] { OnTick(); });
    return true;
}

const char* ShutdownModule::ReasonName(ShutdownReason reason) const {
    const char* name = Api().EnumValueName(StaticType::Identity<ShutdownReason>(),
                                           static_cast<std::int32_t>(reason));
    // The result is passed to "%s" in the log calls, so a null must not leave this method.
    return name != nullptr ? name : "";
}

void ShutdownModule::SortNotifications() {
    // Stability decides ties: of two bans, both at 0, the one received first stays in front and
    // remains the one shown.
    std::stable_sort(notifications_.begin(), notifications_.end(),
                     [](const ShutdownNotification& a, const ShutdownNotification& b) {
                         return a.countdown < b.countdown;
                     });
}

void ShutdownModule::OnForcedClientShutdown(const Lcds::ForcedClientShutdown& message) {
    if (!IsAcceptedReason(message.reason)) {
        return;
    }
    // Every accepted message adds an entry, with no merging of duplicates. A countdown of 0 sorts
    // ahead of any running one, and the next tick takes it to -1, which triggers the logout.
    notifications_.push_back({ShutdownReason::PlayerBanned, 0.0f, message.additionalInfo});
    SortNotifications();
    LogPrint(LogLevel::Always, kShutdownLogGroups, "gux-shutdown: %s: %s", message.reason.c_str(),
             message.additionalInfo.c_str());
    // What is published is the front entry, which may be an earlier ban and not the message just
    // logged.
    PublishResource(PluginResourceEventType::Update, kNotificationPath, notifications_.front());
}

void ShutdownModule::OnSwitchChanged(const PluginResourceEvent& event, ShutdownReason reason,
                                     std::string_view durationPath) {
    // Looking up by reason keeps at most one entry per switch. The iterator is used again for
    // cancelling only on paths that have not touched the list, since push_back and the sort would
    // invalidate it or move its entry.
    auto existing =
        std::find_if(notifications_.begin(), notifications_.end(),
                     [reason](const ShutdownNotification& n) { return n.reason == reason; });
    const bool on = event.data.IsTrue();
    bool cancel = false;
    switch (event.eventType) {
        case PluginResourceEventType::Create:
            if (on) {
                // A switch found on at creation gets no countdown. ShutdownNow publishes and
                // empties the list itself, hence the return past Publish.
                ShutdownNow(reason);
                return;
            }
            break;
        case PluginResourceEventType::Update:
            if (on) {
                RequestOutcome<std::int64_t> duration = GetAs<std::int64_t>(durationPath);
                const std::int64_t seconds = duration ? duration.Value() : kDefaultDurationSeconds;
                const float countdown = static_cast<float>(static_cast<double>(seconds));
                if (existing != notifications_.end()) {
                    // A repeated "on" restarts the running countdown from the newly read duration.
                    existing->countdown = countdown;
                } else {
                    notifications_.push_back({reason, countdown, ""});
                }
                SortNotifications();
            } else {
                cancel = true;
            }
            break;
        case PluginResourceEventType::Delete:
            cancel = true;
            break;
        default:
            break;
    }
    if (cancel && existing != notifications_.end()) {
        LogPrint(LogLevel::Always, kShutdownLogGroups,
                 "gux-shutdown: %s: Shutdown has been CANCELED", ReasonName(existing->reason));
        // Erasing keeps the remaining entries in order, so no sort is needed before Publish shows
        // the next one.
        notifications_.erase(existing);
    }
    Publish();
}

void ShutdownModule::LogCountdown(const ShutdownNotification& notification, double shown,
                                  bool minutes) {
    LogPrint(LogLevel::Always, kShutdownLogGroups, "gux-shutdown: %s: Shutdown in %f %s",
             ReasonName(notification.reason), shown, minutes ? "minutes" : "seconds");
}

void ShutdownModule::Publish() {
    if (notifications_.empty()) {
        PublishResourceDeleted(kNotificationPath);
        return;
    }
    const ShutdownNotification& first = notifications_.front();
    double shown = std::ceil(static_cast<double>(first.countdown));
    // Both steps round up: 90 shows as 2 minutes, 61 also as 2 minutes, and 60 as 60 seconds. Only
    // the log line is rounded; the published record keeps the raw countdown.
    const bool minutes = shown > kMinuteThreshold;
    if (minutes) {
        shown = std::ceil(shown / 60.0);
    }
    LogCountdown(first, shown, minutes);
    PublishResource(PluginResourceEventType::Update, kNotificationPath, first);
}

void ShutdownModule::OnTick() {
    if (notifications_.empty()) {
        return;
    }
    ShutdownNotification& first = notifications_.front();
    double before = std::ceil(static_cast<double>(first.countdown));
    // Lowering the smallest countdown cannot break the ascending order. The other entries keep
    // their full time until they reach the front.
    first.countdown = first.countdown - kTickSeconds;
    if (first.countdown <= 0.0f) {
        ShutdownNow(first.reason);
        return;
    }
    double after = std::ceil(static_cast<double>(first.countdown));
    // The unit follows the new value and applies to both sides of the comparison. From 121 to 120
    // the minutes go from 3 to 2 and are announced, from 120 to 119 they stay 2 and nothing is
    // sent, and from 61 to 60 seconds are compared.
    const bool minutes = after > kMinuteThreshold;
    if (minutes) {
        before = std::ceil(before / 60.0);
        after = std::ceil(after / 60.0);
    }
    if (before > after) {
        LogCountdown(first, after, minutes);
        PublishResource(PluginResourceEventType::Update, kNotificationPath, first);
    }
}

void ShutdownModule::ShutdownNow(ShutdownReason reason) {
    LogPrint(LogLevel::Always, kShutdownLogGroups, "gux-shutdown: %s: Shutting down NOW.",
             ReasonName(reason));
    PublishResource(PluginResourceEventType::Update, kNotificationPath,
                    ShutdownNotification{reason, 0.0f, ""});
    // The zero notification goes out before the logout request. A failed logout is only logged:
    // the list is emptied either way, dropping the other entries too, so later ticks do not repeat
    // the request.
    if (!Delete(kLoginSessionPath)) {
        LogPrint(LogLevel::Warn, kShutdownLogGroups,
                 "gux-shutdown: Failed to logout when shutdown countdown reached zero.");
    }
    notifications_.clear();
    PublishResourceDeleted(kNotificationPath);
}

ResourceAnswer<ShutdownNotification> ShutdownModule::GetNotification() const {
    if (notifications_.empty()) {
        return HttpResponse{404, kNoNotificationMessage};
    }
    return notifications_.front();
}

}  // namespace Brox::Client::Shutdown
