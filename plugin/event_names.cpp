/*
 * Turns resource URIs and LCDS class names into host event names, and matches a URI against a
 * pattern in a single forward pass; nothing is kept between calls.
 */
#include "plugin/event_names.h"

#include <vector>

#include "core/formatting/string_helpers.h"

namespace Brox::Client {

std::string ResourceChannelName(std::string_view uri) {
    std::vector<std::string> parts = SplitAny(uri, "/");
    // Tested before the prefix goes in, since afterwards front() is the event name. The list is
    // empty for "" and "/".
    const bool platformConfig = !parts.empty() && parts.front() == "gux-platform-config";
    parts.insert(parts.begin(), kResourceEventName);
    // The limit counts the prefix, so 4 leaves three URI pieces and "/a/b/c/d" loses its "d".
    return Join(parts, "_", 0, platformConfig ? 6 : 4);
}

std::string LcdsEventName(std::string_view className) {
    std::string name = "OnLcdsEvent_";
    name.reserve(name.size() + className.size());
    for (const char c : className) {
        name.push_back(c == '.' ? '_' : c);
    }
    return name;
}

bool MatchResourcePattern(std::string_view pattern, std::string_view uri) noexcept {
    std::size_t p = 0;
    std::size_t u = 0;
    while (p < pattern.size() && u < uri.size()) {
        if (pattern[p] != '*') {
            if (pattern[p] != uri[u]) {
                return false;
            }
            ++p;
            ++u;
            continue;
        }
        // The star takes the URI's characters up to the next "/"; when it takes the last
        // character, the pattern moves on at once.
        while (u < uri.size() && uri[u] != '/') {
            ++u;
        }
        ++p;
    }
    return p == pattern.size() && u == uri.size();
}

}  // namespace Brox::Client
