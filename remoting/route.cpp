/*
 * Turns path templates into routes and picks the route for a request. BuildRemotingRoute stores a
 * literal path or, when the template has a "{", a regular expression and a matcher pattern made in
 * the same pass. MatchRoute tests one route and decodes its captures. SelectRoute runs it over the
 * routes, filters by method and prefers the match with the fewest decoded characters. The compiled
 * expression takes no part in matching here.
 */
#include "remoting/route.h"

#include "core/formatting/format.h"
#include "remoting/internal/route_expression.h"
#include "remoting/route_messages.h"
#include "remoting/url_helpers.h"

namespace Brox {
namespace {

constexpr std::string_view kEscapedCharacters = "^$.*+?()[]|\\";

const char* GroupExpression(RouteParameterForm form) {
    switch (form) {
        case RouteParameterForm::Rest:
            return "(.*)";
        case RouteParameterForm::Fragment:
            return "#(.*)";
        case RouteParameterForm::Segment:
            break;
    }
    return "([^/]*)";
}

// One pass builds the expression text and the matcher's pattern side by side, so that the two
// cannot drift apart.
void Compile(std::string_view routeTemplate, CompiledRouteTemplate& compiled,
             internal::RoutePattern& pattern) {
    bool inside = false;
    RouteParameter current;
    for (const char c : routeTemplate) {
        if (c == '{') {
            inside = true;
            current = RouteParameter{};
            continue;
        }
        if (inside) {
            if (c == '}') {
                compiled.expression += GroupExpression(current.form);
                switch (current.form) {
                    case RouteParameterForm::Segment:
                        pattern.AppendGroup(internal::RoutePattern::GroupKind::Segment);
                        break;
                    case RouteParameterForm::Fragment:
                        pattern.AppendLiteral('#');
                        pattern.AppendGroup(internal::RoutePattern::GroupKind::Rest);
                        break;
                    case RouteParameterForm::Rest:
                        pattern.AppendGroup(internal::RoutePattern::GroupKind::Rest);
                        break;
                }
                compiled.parameters.push_back(std::move(current));
                current = RouteParameter{};
                inside = false;
            } else if (current.name.empty() && current.form == RouteParameterForm::Segment &&
                       (c == '+' || c == '#')) {
                // Reached at most once per parameter, as the form is no longer Segment afterwards.
                // In {++a} the second "+" therefore goes into the name, giving Rest with the name
                // "+a".
                current.form = c == '+' ? RouteParameterForm::Rest : RouteParameterForm::Fragment;
            } else {
                current.name.push_back(c);
            }
            continue;
        }
        // Only the expression needs the backslash; the matcher takes the bare character.
        // "/v1.0/{id}" gives the expression "/v1\.0/([^/]*)" but the literal "/v1.0/" in the
        // pattern.
        if (kEscapedCharacters.find(c) != std::string_view::npos) {
            compiled.expression.push_back('\\');
        }
        compiled.expression.push_back(c);
        pattern.AppendLiteral(c);
    }
}

}  // namespace

CompiledRouteTemplate CompileRouteTemplate(std::string_view routeTemplate) {
    CompiledRouteTemplate compiled;
    internal::RoutePattern pattern;
    Compile(routeTemplate, compiled, pattern);
    return compiled;
}

RemotingRoute BuildRemotingRoute(const BindingFunctionDescriptor* function,
                                 std::string_view functionName, const FunctionBinding* binding) {
    RemotingRoute route;
    route.function = function;
    route.binding = binding;
    const std::string_view routeTemplate = binding != nullptr && !binding->pathTemplate.empty()
                                               ? std::string_view(binding->pathTemplate)
                                               : functionName;
    // Literal paths return before the length limit, since no expression is compiled for them.
    if (routeTemplate.find('{') == std::string_view::npos) {
        route.literalPath = routeTemplate;
        return route;
    }
    // Set before the failure returns, so that a failed route is not compared as a literal path,
    // which would be the empty text.
    route.isTemplate = true;
    if (routeTemplate.size() > kMaxRouteTemplateLength) {
        route.error =
            Format(RouteMessages::kTemplateTooLong, routeTemplate.size(), kMaxRouteTemplateLength);
        return route;
    }
    CompiledRouteTemplate compiled;
    Compile(routeTemplate, compiled, route.pattern);
    try {
        route.expression = internal::CompileRouteExpression(compiled.expression);
    } catch (const std::regex_error& error) {
        route.error = Format(RouteMessages::kTemplateNotCompiled, routeTemplate, error.what());
        // Compile has already filled the pattern, so it is cleared to go with the expression and
        // parameters, which are still empty.
        route.pattern = internal::RoutePattern{};
        return route;
    }
    route.expressionText = std::move(compiled.expression);
    route.parameters = std::move(compiled.parameters);
    return route;
}

bool MatchRoute(const RemotingRoute& route, std::string_view path, RouteParameters& parameters) {
    if (!route.isTemplate) {
        return path == route.literalPath;
    }
    if (!route.error.empty()) {
        return false;
    }
    std::vector<internal::RoutePattern::Capture> captures;
    if (!route.pattern.Match(path, captures)) {
        return false;
    }
    // Captures and parameters line up by position. Decoding comes after the match, so an encoded
    // slash (%2F) does not split a segment.
    for (std::size_t i = 0; i < captures.size() && i < route.parameters.size(); ++i) {
        parameters[route.parameters[i].name] =
            UrlDecode(path.substr(captures[i].offset, captures[i].length));
    }
    return true;
}

namespace {

bool MethodAccepted(const FunctionBinding* binding, const RemotingMatch& match) {
    if (binding == nullptr || binding->method == HttpMethod::None) {
        return true;
    }
    return binding->method == match.method && binding->methodName == match.methodName;
}

// Counts decoded characters, so "b%20c" adds 3, not 5. A name used twice counts once, as the map
// keeps one value.
std::size_t DecodedLength(const RouteParameters& parameters) {
    std::size_t sum = 0;
    for (const auto& [name, value] : parameters) {
        sum += value.size();
    }
    return sum;
}

}  // namespace

bool SelectRoute(RemotingMatch& match, std::span<const RemotingRoute> routes) {
    bool chosen = false;
    std::size_t chosenLength = 0;
    for (const RemotingRoute& route : routes) {
        // Fresh for each route, so captures of a rejected route do not reach `match`.
        RouteParameters parameters;
        if (!MatchRoute(route, match.path, parameters) || !MethodAccepted(route.binding, match)) {
            continue;
        }
        const std::size_t length = DecodedLength(parameters);
        // Equal lengths keep the earlier route. For "/a/b", "/{+p}" captures "a/b" (3) and a later
        // "/a/{id}" captures "b" (1), so the later one replaces it.
        if (chosen && length >= chosenLength) {
            continue;
        }
        chosen = true;
        chosenLength = length;
        match.function = route.function;
        match.binding = route.binding;
        match.parameters = std::move(parameters);
        // No later route can have fewer than 0 characters. A template with empty captures also has
        // length 0, but its map is not empty, so the loop runs on without changing the choice.
        if (match.parameters.empty()) {
            break;
        }
    }
    return chosen;
}

}  // namespace Brox
