// Brox::HostDescription: the flat description of an API that the host reads, built from the
// registry's functions, types and events and from the functions' bindings: arrays of function,
// parameter, endpoint, location, string-list, type, field, enum value and event records, each
// linked to the next record of its array, with the arrays of texts they point into.
//
//   auto description = HostDescription::Build(functions, types, events, bindingsByName);
//   HostApiInterface api = description->Interface();   // what the host is handed
//
// The endpoint records are complete but for the parts that belong to the API object (their
// endpoint data, callback and link), which the API object fills in before it hands them out.
//
// Ownership: the description owns its arrays; every text in the records points at the
// descriptors and bindings it was built from, which must outlive it. Records never move once
// built (each array is reserved to its final size first).
//
// Threading: built on one thread; read-only afterwards.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/registry.h"
#include "core/abi/host_records.h"
#include "remoting/function_binding.h"

namespace Brox {

class HostDescription {
public:
    // The bindings by function name: one endpoint record per entry, in name order.
    using BindingsByName = std::map<std::string, FunctionBinding*>;

    static std::unique_ptr<HostDescription> Build(const BindingFunctionSnapshot& functions,
                                                  const BindingTypeSnapshot& types,
                                                  const BindingEventSnapshot& events,
                                                  const BindingsByName& bindings);

    // The endpoint records, one per binding name in name order.
    std::vector<HostApiEndpoint>& Endpoints() noexcept { return endpoints_; }
    // The 24-byte interface record pointing at the arrays (null for an empty one).
    HostApiInterface Interface() const noexcept;

private:
    HostDescription() = default;
    void Reserve(const BindingFunctionSnapshot& functions, const BindingTypeSnapshot& types,
                 const BindingEventSnapshot& events, const BindingsByName& bindings);
    void AddFunctions(const BindingFunctionSnapshot& functions);
    void AddTypes(const BindingTypeSnapshot& types);
    void AddEvents(const BindingEventSnapshot& events);
    void AddEndpoints(const BindingsByName& bindings);
    // Appends the texts of `strings` to the text array; where they begin (null when none).
    const char* const* AppendTexts(const std::vector<std::string>& strings);

    std::vector<HostApiFunction> functions_;
    std::vector<HostApiParameter> parameters_;
    std::vector<HostApiEndpoint> endpoints_;
    std::vector<HostApiLocation> locations_;
    std::vector<HostApiStringList> stringLists_;
    std::vector<HostApiType> types_;
    std::vector<HostApiField> fields_;
    std::vector<HostApiEnumValue> enumValues_;
    std::vector<HostApiEvent> events_;
    // Tag texts and string-list items: arrays of text pointers, one after another.
    std::vector<const char*> texts_;
};

}  // namespace Brox
