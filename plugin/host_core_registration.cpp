// PluginAppModule::RegisterHostCoreTypes: the host's core records, enumerations and events,
// registered in every plugin's registry before the plugin's own types, each tagged "vclient".
#include "plugin/plugin_app_module.h"

namespace Brox::Client {
namespace {

// One constant for the chains below, so that the tag cannot differ between entries.
constexpr const char* kHostCoreTag = "vclient";

}  // namespace

// Describes the core types in an order where a part comes before what uses it: PluginManagerState
// before PluginManagerResource, PluginResourceEventType before PluginResourceEvent, and the
// records before the events that carry them. A new entry should keep to this order.
void PluginAppModule::RegisterHostCoreTypes(BindingRegistry& registry) {
    // Passes the address of the caller's registry, not a copy, so the module and the registrations
    // below refer to the same object.
    SetRegistry(&registry);
    using Lcds = AppModule::PluginLcdsEvent;
    using LcdsResponse = AppModule::PluginLcdsResponse;
    using ServiceProxy = AppModule::PluginServiceProxyResponse;

    registry.RegisterEnum<PluginManagerState>("PluginManagerState")
        .AddValue("NotReady", PluginManagerState::NotReady)
        .AddValue("PluginsInitialized", PluginManagerState::PluginsInitialized)
        .AddTag(kHostCoreTag);
    registry.RegisterStruct<PluginManagerResource>("PluginManagerResource")
        .AddField(&PluginManagerResource::state, "state")
        .AddTag(kHostCoreTag);
    // These spellings also appear in event payloads, where an update is published with eventType
    // "Update", so the two have to match.
    registry.RegisterEnum<PluginResourceEventType>("PluginResourceEventType")
        .AddValue("Create", PluginResourceEventType::Create)
        .AddValue("Update", PluginResourceEventType::Update)
        .AddValue("Delete", PluginResourceEventType::Delete)
        .AddTag(kHostCoreTag);
    // The data field is a BindingProperty, so one registered record serves resources of different
    // value types.
    registry.RegisterStruct<PluginResourceEvent>("PluginResourceEvent")
        .AddField(&PluginResourceEvent::uri, "uri")
        .AddField(&PluginResourceEvent::eventType, "eventType")
        .AddField(&PluginResourceEvent::data, "data")
        .AddTag(kHostCoreTag);
    registry.RegisterStruct<Lcds>("PluginLcdsEvent")
        .AddField(&Lcds::clientId, "clientId")
        .AddField(&Lcds::subtopic, "subtopic")
        .AddField(&Lcds::typeName, "typeName")
        .AddField(&Lcds::body, "body")
        .AddTag(kHostCoreTag);
    registry.RegisterStruct<LcdsResponse>("PluginLcdsResponse")
        .AddField(&LcdsResponse::typeName, "typeName")
        .AddField(&LcdsResponse::body, "body")
        .AddTag(kHostCoreTag);
    // One record serves three events. The dispatch tests fill the uuid for OnServiceProxyUuidEvent
    // and the service and method names for the other two, so a handler cannot count on both being
    // present.
    registry.RegisterStruct<ServiceProxy>("PluginServiceProxyResponse")
        .AddField(&ServiceProxy::uuid, "uuid")
        .AddField(&ServiceProxy::serviceName, "serviceName")
        .AddField(&ServiceProxy::methodName, "methodName")
        .AddField(&ServiceProxy::payload, "payload")
        .AddField(&ServiceProxy::status, "status")
        .AddField(&ServiceProxy::error, "error")
        .AddTag(kHostCoreTag);

    // Registered under the base name alone. Channels for single URIs, such as
    // OnJsonApiEvent_test_v1_record, add a suffix and are not listed here, though they carry the
    // same record.
    registry.RegisterEvent<PluginResourceEvent>("OnJsonApiEvent")
        .SetDescription("Fired when a resource is changed.")
        .AddTag(kHostCoreTag);
    registry.RegisterEvent<Lcds>("OnLcdsEvent")
        .SetDescription("Fired when a message is received over the LCDS connection.")
        .AddTag(kHostCoreTag);
    registry.RegisterEvent<ServiceProxy>("OnServiceProxyUuidEvent")
        .SetDescription("Fired when a uuid-based service proxy message is received.")
        .AddTag(kHostCoreTag);
    registry.RegisterEvent<ServiceProxy>("OnServiceProxyMethodEvent")
        .SetDescription("Fired when a method-based service proxy message is received.")
        .AddTag(kHostCoreTag);
    registry.RegisterEvent<ServiceProxy>("OnServiceProxyAsyncEvent")
        .SetDescription("Fired when an async service proxy message is received.")
        .AddTag(kHostCoreTag);
}

}  // namespace Brox::Client
