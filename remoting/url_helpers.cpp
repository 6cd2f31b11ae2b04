/*
 * Decodes escaped URL text, builds function names from a method and a path, and trims a path's
 * closing slash. The HttpMethod overload of the name builder only looks up the method's name and
 * hands it to the text overload, so both follow one set of rules. That overload first joins method
 * and path, then rewrites the joined text in a single pass. No state outlives a call.
 */
#include "remoting/url_helpers.h"

#include "core/formatting/string_helpers.h"

namespace Brox {
namespace {

// The value of a hexadecimal digit, or -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string UrlDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded.push_back(' ');
        } else if (c == '%') {
            // Since i is below the size, the subtraction can't wrap. In "abc%4" it gives 5 - 3 =
            // 2, so the "%" goes and the "4" is copied on the next pass.
            if (text.size() - i < 3) {
                continue;  // dropped; what follows is decoded normally
            }
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                decoded.push_back('%');  // kept; what follows is decoded normally
                continue;
            }
            decoded.push_back(static_cast<char>(high * 16 + low));
            // The loop's own increment passes the "%", so two more steps clear both digits.
            i += 2;
        } else {
            decoded.push_back(c);
        }
    }
    return decoded;
}

std::string FunctionNameFromPath(HttpMethod method, std::string_view path) {
    return FunctionNameFromPath(std::string_view(HttpMethodName(method)), path);
}

std::string FunctionNameFromPath(std::string_view methodName, std::string_view path) {
    // The text "%1%2/%3" of the first letter, the rest lower-cased and the path, built directly
    // so that no length limit of the formatter cuts a long path.
    std::string text;
    text.reserve(methodName.size() + 1 + path.size());
    // An empty name must skip this block: front() has no character to return and substr(1) would
    // throw.
    if (!methodName.empty()) {
        text.push_back(methodName.front());
        text += ToLower(methodName.substr(1));
    }
    text.push_back('/');
    text += path;

    std::string name;
    name.reserve(text.size() + 8);
    bool capitalise = true;
    for (const char c : text) {
        switch (c) {
            case '!':
            case '+':
            case '-':
            case '.':
            case '/':
            case '_':
                capitalise = true;
                break;
            case '{':
                name += "By";
                capitalise = true;
                break;
            case '}':
                break;
            default:
                // A digit passes through AsciiUpper unchanged yet still clears the flag, so
                // "/9lives" gives "9lives", not "9Lives".
                name.push_back(capitalise ? AsciiUpper(c) : c);
                capitalise = false;
                break;
        }
    }
    return name;
}

std::string NormalizeResourcePath(std::string_view path) {
    // The size test comes first, which also keeps back() away from an empty view.
    if (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return std::string(path);
}

}  // namespace Brox
