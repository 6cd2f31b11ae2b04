// PluginLogTarget: the log target through which a plugin's log reaches its host. Every record
// the log manager and this target let through is handed, as its bare message text and level,
// to the host's WriteLog entry. InstallLogBridge (PluginAppModule) attaches it in place of the
// console and debugger targets.
//
// Owned by the module that created it; it detaches itself when destroyed. It borrows the
// host's table, which the host keeps valid until the module is shut down.
//
// Threads: Write runs on whatever thread logged, under the log manager's lock, and calls the
// host from that thread.
#pragma once

#include "core/abi/host_records.h"
#include "logging/log_target.h"

namespace Brox::Client {

class PluginLogTarget final : public LogTarget {
public:
    static constexpr const char* kName = "PluginLogTarget";
    // The line format kept for GetFormat; Write does not use it.
    static constexpr const char* kFormat = "#D| #L| #G| #M";

    explicit PluginLogTarget(const HostTable* table) noexcept : table_(table) {}
    ~PluginLogTarget() override { Detach(); }

    const char* GetName() const noexcept override { return kName; }
    bool Write(const LogRecord& record) override;

    const HostTable* Table() const noexcept { return table_; }

private:
    const HostTable* table_;
};

}  // namespace Brox::Client
