// What a simulated host saw a plugin do, and what it did to the plugin, in order: the records
// of its timeline. Each record carries the virtual time (seconds) at which it happened.
//
//   LogLine          WriteLog: the level and the message text
//   FiredEvent       FireEvent: the name, the payload as a dynamic value, the flag and user data
//   Subscription     SubscribeEvent: name, host context, callback, user data, flag
//   Unsubscription   UnsubscribeEvent: name, host context
//   HostRequest      SendRequest: method, path, arguments, caller context, the host's answer
//   ScheduledCall    ScheduleCall: label, the delay asked for and the rounded one, due time
//   CallRun          a scheduled call the host ran (label)
//   YieldCall        Yield (with the number of calls it ran)
//   WaitMark         EnterWait (label) and LeaveWait
//   Delivery         an event the host delivered to subscribed callbacks
//   EndpointCall     a call of one of the plugin's endpoints, with its outcome
//   ProtocolViolation something the plugin did against the calling rules (a message)
//
// Plain values: records own their texts and dynamic values (each payload is its own root).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "binding/property.h"
#include "core/abi/host_records.h"

namespace Brox::Host {

struct LogLine {
    double time = 0;
    int32_t level = 0;  // 0 Okay, 1 Warn, 2 Error, 3 Always
    std::string text;
};

struct FiredEvent {
    double time = 0;
    std::string name;
    BindingProperty payload;
    bool payloadReadable = true;  // false: the payload held a tag the host does not know
    uint32_t flag = 0;
    void* userData = nullptr;
};

struct Subscription {
    double time = 0;
    std::string name;
    uint32_t context = 0;
    EventCallback callback = nullptr;
    void* userData = nullptr;
    uint32_t flag = 0;
};

struct Unsubscription {
    double time = 0;
    std::string name;
    uint32_t context = 0;
};

struct HostRequestRecord {
    double time = 0;
    uint32_t method = 0;     // the code as sent
    std::string methodName;  // "GET", ...; the record's method name for code 8
    std::string path;        // query included
    // The arguments' values in order (a collection; empty when there were none) and their
    // names ("" for positional ones).
    BindingProperty arguments;
    std::vector<std::string> argumentNames;
    uint32_t callerContext = 0;
    // The host's answer.
    uint32_t status = 0;
    bool failed = false;  // an error text was set
    std::string error;
    bool streamed = false;
};

struct ScheduledCall {
    double time = 0;
    std::string label;
    double requestedDelay = 0;  // as the plugin passed it
    double delay = 0;           // rounded to milliseconds
    double due = 0;
    uint32_t flags = 0;
    void* userData = nullptr;  // what the call will be given
};

struct CallRun {
    double time = 0;
    std::string label;
    // What the plugin scheduled: calling it again is what a host that misuses a call does.
    ScheduledCallback callback = nullptr;
    void* userData = nullptr;
};

struct YieldCall {
    double time = 0;
    std::size_t callsRun = 0;
};

struct WaitMark {
    double time = 0;
    bool enter = true;  // EnterWait; false: LeaveWait
    std::string label;
    uint32_t flags = 0;
};

struct Delivery {
    double time = 0;
    std::string name;
    BindingProperty payload;
    int callbacks = 0;  // how many subscribed callbacks were called
};

struct EndpointCall {
    double time = 0;
    std::string method;
    std::string path;
    std::string endpoint;  // the function name of the endpoint called; "" when none matched
    uint32_t status = 0;
    bool failed = false;
    std::string error;
    BindingProperty value;  // the response's value
};

struct ProtocolViolation {
    double time = 0;
    std::string message;
};

using Activity = std::variant<LogLine, FiredEvent, Subscription, Unsubscription, HostRequestRecord,
                              ScheduledCall, CallRun, YieldCall, WaitMark, Delivery, EndpointCall,
                              ProtocolViolation>;

// The time of any record.
[[nodiscard]] inline double ActivityTime(const Activity& activity) {
    return std::visit([](const auto& record) { return record.time; }, activity);
}

}  // namespace Brox::Host
