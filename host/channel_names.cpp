/*
 * Builds event names by plain text rewriting: a URI is cut into views of its pieces, trimmed to a
 * limit and joined, and a class name is copied character by character.
 */
#include "host/channel_names.h"

#include <vector>

namespace Brox::Host {

std::string ResourceChannelName(std::string_view uri) {
    std::vector<std::string_view> parts{kJsonApiEvent};
    std::size_t start = 0;
    // After a trailing slash, start equals uri.size(); that pass finds an empty piece, adds
    // nothing and ends the loop.
    while (start <= uri.size()) {
        const std::size_t slash = uri.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? uri.size() : slash;
        if (end > start) {
            parts.push_back(uri.substr(start, end - start));
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    // The limit counts the leading event name, so 4 leaves room for three URI pieces.
    const std::size_t limit = parts.size() > 1 && parts[1] == "gux-platform-config" ? 6 : 4;
    if (parts.size() > limit) {
        parts.resize(limit);
    }
    std::string name;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) {
            name += '_';
        }
        name += parts[i];
    }
    return name;
}

std::string LcdsEventName(std::string_view className) {
    std::string name = "OnLcdsEvent_";
    for (char c : className) {
        name += c == '.' ? '_' : c;
    }
    return name;
}

}  // namespace Brox::Host
