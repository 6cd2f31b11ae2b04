// HostValueGuard: releases a host value the plugin filled (a request's argument, a fired
// event's payload) when it goes out of scope, whatever happened in between.
//
//   HostEventRecord record{};
//   const internal::HostValueGuard guard(&record.payload);
//   ToHostValue(&record.payload, value, registry);   // may throw: the guard still frees it
//
// The guard borrows the value; the value's memory is owned by the value itself until the guard
// frees it (ReleaseHostValue, remoting/host_response.h). Used on one thread, within one call.
#pragma once

#include "core/abi/host_records.h"
#include "remoting/host_response.h"

namespace Brox::Client::internal {

class HostValueGuard {
public:
    explicit HostValueGuard(HostValue* value) noexcept : value_(value) {}
    ~HostValueGuard() { ReleaseHostValue(value_); }
    HostValueGuard(const HostValueGuard&) = delete;
    HostValueGuard& operator=(const HostValueGuard&) = delete;

private:
    HostValue* value_;
};

}  // namespace Brox::Client::internal
