// A small plugin for the host's own tests and for trying the host simulator before a real
// plugin is built: written directly on the host records and the framework's remoting API
// object, without the plugin runtime.
//
// What it does:
//   load        accepts a host of interface 18.x.y (else writes its version 18.0.0, nulls the
//               other words and returns null); registers the record "TestStatus" {count, text},
//               the resource "/test-plugin/v1/status" (GET) and the function "Echo" on
//               "/test-plugin/v1/echo/{word}" (GET, the word from the path, "times" from the
//               query) and "PutStatus" on "/test-plugin/v1/status" (PUT, a TestStatus body in
//               any of the body formats, stored and answered); hands out callbacks, module,
//               full name "ovq-be-test-plugin" and API.
//   Initialize  subscribes to "OnJsonApiEvent_test-plugin_v1_input" (flag 0), schedules
//               "Test: tick" after 1.0 s, logs "test-plugin: started" at level 3.
//   a delivery  reads the event's data, GETs "/test-plugin/v1/config", logs
//               "test-plugin: input %s, config %s" (both as JSON-ish text) and stores the input
//               as the status count. Data that is a mapping configures it instead:
//               {slow: MS} makes every tick and this delivery work (sleep) MS milliseconds,
//               after which the delivery schedules "Test: later" 0.5 s from then (it logs
//               "test-plugin: later"); {crash: tick} makes the next tick fault (an access
//               violation), as a broken plugin does; {spin: true} schedules "Test: spin",
//               which schedules itself again for the same instant, for ever.
//   each tick   counts, logs "test-plugin: tick %d", fires "OnJsonApiEvent" with
//               {uri "/test-plugin/v1/status", eventType "Update", data {count, text}} and
//               schedules the next tick while fewer than 3 ticks ran, one second after the
//               tick began on its own steady clock (the delay less the tick's own run time,
//               as the plugin runtime's timers compute it).
//   Shutdown    unsubscribes and destroys the module.
// Nothing escapes any of its callbacks.
//
// The shared library built from this file (ovq-be-test-plugin.so) exports the entry point as
// "load_test_plugin", the name its file name implies, and as "load_gux_shutdown"; tests link
// TestPluginLoad directly.
#pragma once

#include "core/abi/host_records.h"

extern "C" void* BROX_HOST_CALL TestPluginLoad(BroxPluginHostInfo* info);
