/*
 * Hands records to the host's log entry; without one they are dropped and Write still returns
 * true.
 */
#include "plugin/plugin_log_target.h"

namespace Brox::Client {

bool PluginLogTarget::Write(const LogRecord& record) {
    if (table_ != nullptr && table_->WriteLog != nullptr) {
        table_->WriteLog(table_, record.level, record.message != nullptr ? record.message : "");
    }
    return true;
}

}  // namespace Brox::Client
