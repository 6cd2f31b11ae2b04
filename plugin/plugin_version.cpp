/*
 * Holds the plugin's own interface version, compares it with a host's and writes versions as text.
 * ToString goes through Format and so through DescribePluginApiVersion, which keeps both texts the
 * same.
 */
#include "plugin/plugin_version.h"

#include <cstdio>
#include <string_view>

namespace Brox::Client {

std::string PluginApiVersion::ToString() const {
    return Format("%1", *this);
}

const PluginApiVersion& PluginVersion() noexcept {
    static const PluginApiVersion version{
        kPluginApiMajor, kPluginApiMinor, kPluginApiPatch, {}, {}};
    return version;
}

bool IsCompatible(const PluginApiVersion& plugin, const PluginApiVersion& host) noexcept {
    if (host.major != plugin.major) {
        return false;
    }
    if (host.minor != plugin.minor) {
        // A differing minor decides whatever the patch: for a plugin 18.2.5, host 18.3.0 passes
        // and host 18.1.9 fails.
        return host.minor > plugin.minor;
    }
    return host.patch >= plugin.patch;
}

void DescribePluginApiVersion(const PluginApiVersion& version, FormatText& text) noexcept {
    text.AppendFormat("%1.%2.%3", version.major, version.minor, version.patch);
    if (!version.preRelease.empty()) {
        text.Append("-");
        text.Append(version.preRelease);
    }
    if (!version.build.empty()) {
        text.Append("+");
        text.Append(version.build);
    }
}

}  // namespace Brox::Client
