// Fuzz target of the route matcher (remoting/route.h).
//
// The input is split into a short route template (its length is the first byte, at most
// kMaxTemplate) and a path (the rest, cut to a length the standard engine's backtracking
// handles quickly for the template's number of parameters). Oracle: std::regex_match with the
// ECMAScript grammar over the compiled expression.
//   - A route built from the template carries the expression and parameters that
//     CompileRouteTemplate gives; it has an error exactly when the standard engine refuses
//     the expression, and then matches no path.
//   - The linear matcher matches exactly when std::regex_match does, with the same group
//     offsets and lengths; MatchRoute reports the same and fills the parameters with the
//     URL-decoded groups (a later equal name overwrites), leaving them unchanged otherwise.
//   - A literal route (no "{") matches exactly its own text.

// GCC 12 with the sanitizers reports -Wmaybe-uninitialized inside libstdc++'s regex compiler
// (a std::function member of its state records); the report concerns library code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/internal/fuzz_support.h"
#include "remoting/route.h"
#include "remoting/url_helpers.h"

namespace {

using Brox::FuzzSupport::Printable;

// The longest template taken from an input: 40 bytes.
constexpr std::size_t kMaxTemplate = 40;
// The backtracking work the standard engine may do on one path, roughly the number of ways
// to split the path among the groups: at most 40,000 steps.
constexpr double kMaxSplits = 40000.0;
// The longest path at all: 256 bytes (the engine recurses per character).
constexpr std::size_t kMaxPath = 256;

// The longest path whose splits among `groups` groups stay within kMaxSplits.
std::size_t PathLimit(std::size_t groups) {
    std::size_t limit = 0;
    while (limit < kMaxPath) {
        // Splits of n + 1 characters among k groups: C(n + 1 + k, k).
        double splits = 1.0;
        for (std::size_t i = 1; i <= groups; ++i) {
            splits = splits * static_cast<double>(limit + 1 + i) / static_cast<double>(i);
        }
        if (splits > kMaxSplits) {
            break;
        }
        ++limit;
    }
    return limit;
}

std::string Describe(std::string_view routeTemplate, std::string_view path) {
    return "template \"" + Printable(routeTemplate) + "\", path \"" + Printable(path) + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t templateLength =
        std::min<std::size_t>(data[0] % (kMaxTemplate + 1), input.size());
    const std::string routeTemplate(input.substr(0, templateLength));
    const Brox::CompiledRouteTemplate compiled = Brox::CompileRouteTemplate(routeTemplate);
    const std::string path(input.substr(templateLength, PathLimit(compiled.parameters.size())));
    const std::string where = Describe(routeTemplate, path);

    Brox::FunctionBinding binding;
    binding.pathTemplate = routeTemplate;
    const Brox::RemotingRoute route = Brox::BuildRemotingRoute(nullptr, "fn", &binding);

    Brox::RouteParameters parameters{{"\x01untouched", "yes"}};
    const Brox::RouteParameters before = parameters;
    if (!route.isTemplate) {
        const std::string literal = routeTemplate.empty() ? std::string("fn") : routeTemplate;
        BROX_FUZZ_CHECK(routeTemplate.find('{') == std::string::npos, where + ": not a template");
        const bool matched = Brox::MatchRoute(route, path, parameters);
        BROX_FUZZ_CHECK(matched == (path == literal), where + ": literal route");
        BROX_FUZZ_CHECK(parameters == before, where + ": a literal route changed the parameters");
        return 0;
    }
    BROX_FUZZ_CHECK(routeTemplate.find('{') != std::string::npos, where + ": not literal");

    std::regex expression;
    bool compiles = true;
    try {
        expression = std::regex(compiled.expression, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        compiles = false;
    }
    BROX_FUZZ_CHECK(route.error.empty() == compiles,
                    where + ": route error \"" + route.error + "\", the engine " +
                        (compiles ? "accepts" : "refuses") + " \"" +
                        Printable(compiled.expression) + "\"");
    if (!compiles) {
        BROX_FUZZ_CHECK(!Brox::MatchRoute(route, path, parameters) && parameters == before,
                        where + ": a route with an error matched");
        return 0;
    }
    BROX_FUZZ_CHECK(route.expressionText == compiled.expression,
                    where + ": route expression \"" + Printable(route.expressionText) +
                        "\", compiled \"" + Printable(compiled.expression) + "\"");
    BROX_FUZZ_CHECK(route.parameters == compiled.parameters, where + ": parameters differ");
    BROX_FUZZ_CHECK(expression.mark_count() == compiled.parameters.size(),
                    where + ": one group per parameter");

    std::smatch groups;
    const bool expected = std::regex_match(path, groups, expression);
    std::vector<Brox::internal::RoutePattern::Capture> captures;
    const bool matched = route.pattern.Match(path, captures);
    BROX_FUZZ_CHECK(matched == expected,
                    where + ": linear matcher " + (matched ? "matches" : "does not match") +
                        ", std::regex_match " + (expected ? "matches" : "does not") + " \"" +
                        Printable(compiled.expression) + "\"");
    Brox::RouteParameters expectedParameters = before;
    if (matched) {
        BROX_FUZZ_CHECK(captures.size() == compiled.parameters.size(),
                        where + ": " + std::to_string(captures.size()) + " captures");
        for (std::size_t i = 0; i < captures.size(); ++i) {
            const std::size_t offset = static_cast<std::size_t>(groups.position(i + 1));
            const std::size_t length = static_cast<std::size_t>(groups.length(i + 1));
            BROX_FUZZ_CHECK(captures[i].offset == offset && captures[i].length == length,
                            where + ": group " + std::to_string(i + 1) + " at " +
                                std::to_string(captures[i].offset) + "+" +
                                std::to_string(captures[i].length) + ", std::regex at " +
                                std::to_string(offset) + "+" + std::to_string(length));
            expectedParameters[compiled.parameters[i].name] =
                Brox::UrlDecode(std::string_view(path).substr(offset, length));
        }
    }
    BROX_FUZZ_CHECK(Brox::MatchRoute(route, path, parameters) == expected,
                    where + ": MatchRoute disagrees");
    BROX_FUZZ_CHECK(parameters == expectedParameters, where + ": MatchRoute parameters differ");
    return 0;
}
