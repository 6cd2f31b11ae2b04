// PluginApiVersion: the version of the plugin interface that a host and a plugin speak, its text
// form, and the compatibility rule between the plugin's own version and its host's.
//
//   IsCompatible(kPluginApiVersion, {18, 3, 1})   // true: same major, newer minor
//   Brox::Format("%1", version)                    // "18.0.0", then "-pre" and "+build" if set
//
// Plain data. The plugin's own version is a constant; a host's version is built at load from the
// first three words of the host's information block and kept by the module.
#pragma once

#include <cstdint>
#include <string>

#include "core/formatting/format.h"

namespace Brox::Client {

struct PluginApiVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::string preRelease;
    std::string build;

    // "major.minor.patch", then "-" and preRelease when it is not empty, then "+" and build
    // when it is not empty.
    [[nodiscard]] std::string ToString() const;
};

// The plugin interface this framework implements: 18.0.0.
inline constexpr std::uint32_t kPluginApiMajor = 18;
inline constexpr std::uint32_t kPluginApiMinor = 0;
inline constexpr std::uint32_t kPluginApiPatch = 0;
[[nodiscard]] const PluginApiVersion& PluginVersion() noexcept;

// Whether a plugin of version `plugin` runs in a host of version `host`: same major, and the
// host's minor.patch not older than the plugin's. The strings are ignored.
[[nodiscard]] bool IsCompatible(const PluginApiVersion& plugin,
                                const PluginApiVersion& host) noexcept;

// Describes the version into a FormatText without allocating (the numbers in at most 32
// characters).
void DescribePluginApiVersion(const PluginApiVersion& version, FormatText& text) noexcept;

}  // namespace Brox::Client

template <>
struct Brox::FormatArgument<Brox::Client::PluginApiVersion>
    : Brox::FormatTextArgument<Brox::Client::PluginApiVersion,
                               &Brox::Client::DescribePluginApiVersion> {};
