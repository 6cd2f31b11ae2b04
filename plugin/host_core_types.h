// The host's core records and enumerations that live at namespace level: the plugin manager's
// state and the resource change event every resource channel carries. The LCDS and
// service-proxy records are nested in Brox::Client::AppModule (plugin/app_module.h), whose
// names they carry.
//
// Plain data. PluginAppModule::RegisterHostCoreTypes (plugin/plugin_app_module.h) describes them
// to a registry.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "binding/property.h"

namespace Brox::Client {

enum class PluginManagerState : std::int32_t {
    NotReady = 0,
    PluginsInitialized = 1,
};

struct PluginManagerResource {
    PluginManagerState state = PluginManagerState::NotReady;
};

enum class PluginResourceEventType : std::int32_t {
    Create = 0,
    Update = 1,
    Delete = 2,
};

// A change of one resource: its URI, what happened, and its value (empty for Delete).
struct PluginResourceEvent {
    std::string uri;
    PluginResourceEventType eventType = PluginResourceEventType::Create;
    BindingProperty data;
};

// What a resource handler of value type T receives: the event with its data converted to T.
template <typename T>
struct TypedResourceEvent {
    std::string uri;
    PluginResourceEventType eventType = PluginResourceEventType::Create;
    T data{};
};
// For T = BindingProperty it is the host's PluginResourceEvent itself.
template <typename T>
using ResourceEvent = std::conditional_t<std::is_same_v<T, BindingProperty>, PluginResourceEvent,
                                         TypedResourceEvent<T>>;

}  // namespace Brox::Client
