// Routes of exposed functions: a function is reached either by a literal path or by a path
// template with named parameters, such as /items/{id}. This header compiles templates, builds
// a function's route, matches a request path against a route and chooses among several routes.
//
// Template syntax, one variable per brace expression:
//   {name}    one path segment               "([^/]*)"
//   {+name}   the rest, slashes included     "(.*)"
//   {#name}   a "#" followed by anything     "#(.*)"
//   any other character stands for itself; ^ $ . * + ? ( ) [ ] | and \ are escaped.
// "+" and "#" are operators only as the first character after "{"; elsewhere inside the braces
// they belong to the name. Malformed templates are not rejected; what they give:
//   - a "{" inside braces starts the parameter again (the partial name is dropped);
//   - a "}" outside braces is an ordinary character;
//   - an expression left open at the end of the template adds nothing.
// The expression is matched against the whole path; no anchors are added. The path is matched
// as received, query part included.
//
//   CompileRouteTemplate("/a/{id}")   -> expression "/a/([^/]*)", parameters {Segment, "id"}
//   MatchRoute(route of "/a/{id}", "/a/b%20c", out)  -> true, out = {"id": "b c"}
//
// A template route keeps the expression compiled by std::regex (ECMAScript grammar, optimised,
// compiled once when the route is built), but matching runs the equivalent linear matcher of
// internal/route_pattern.h, so paths of any length are safe on small thread stacks. Templates
// longer than kMaxRouteTemplateLength characters are refused: the engine's compiler recurses
// once per character as well.
//
// Ownership: a route refers to its function's description and binding record without owning
// them; both must outlive it. The compiled expression is shared between copies of a route.
// Threads: building a route allocates and is reentrant; a built route is immutable and may be
// matched from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "remoting/function_binding.h"
#include "remoting/http_method.h"
#include "remoting/internal/route_pattern.h"

namespace Brox {

// The longest route template that is compiled (1024 characters). Route templates are written
// by the plugin's own code; the limit keeps the regular-expression compiler's recursion within
// a small thread stack.
inline constexpr std::size_t kMaxRouteTemplateLength = 1024;

enum class RouteParameterForm : std::uint8_t {
    Segment = 1,   // {name}
    Rest = 2,      // {+name}
    Fragment = 3,  // {#name}
};

// One brace expression of a template, in template order.
struct RouteParameter {
    RouteParameterForm form = RouteParameterForm::Segment;
    std::string name;

    bool operator==(const RouteParameter&) const = default;
};

struct CompiledRouteTemplate {
    std::string expression;  // ECMAScript regular expression text
    std::vector<RouteParameter> parameters;
};

// Compiles a template into its regular expression and parameter list. Never fails.
[[nodiscard]] CompiledRouteTemplate CompileRouteTemplate(std::string_view routeTemplate);

// Decoded path parameters by name.
using RouteParameters = std::map<std::string, std::string>;

struct RemotingRoute {
    // The function's description (its first member is the function name) and binding record.
    const BindingFunctionDescriptor* function = nullptr;
    const FunctionBinding* binding = nullptr;

    // True when the template contains "{".
    bool isTemplate = false;
    // A literal route's path.
    std::string literalPath;
    // A template route's expression, compiled form, parameters and matcher.
    std::string expressionText;
    std::shared_ptr<const std::regex> expression;
    std::vector<RouteParameter> parameters;
    internal::RoutePattern pattern;

    // Non-empty when the template could not be compiled; such a route matches no path.
    std::string error;
};

// Builds the route of one function. The template is the binding's path template when that is
// non-empty, otherwise `functionName` (the description's name), which then acts as a literal
// path. Allocation failures propagate as std::bad_alloc; nothing else is thrown.
[[nodiscard]] RemotingRoute BuildRemotingRoute(const BindingFunctionDescriptor* function,
                                               std::string_view functionName,
                                               const FunctionBinding* binding);

// What routing one request found: filled with the request's method, method name and path
// before SelectRoute, which records the chosen route and its decoded parameters.
struct RemotingMatch {
    HttpMethod method = HttpMethod::None;
    std::string methodName;  // for HttpMethod::Other
    std::string path;        // as received, query part included
    const BindingFunctionDescriptor* function = nullptr;
    const FunctionBinding* binding = nullptr;
    RouteParameters parameters;
};

// Whether `path` matches the route. A literal route needs the same bytes; a template route a
// full match. On a match `parameters` receives each group's text, URL-decoded, under its
// parameter's name (a later equal name overwrites an earlier one); otherwise it is unchanged.
[[nodiscard]] bool MatchRoute(const RemotingRoute& route, std::string_view path,
                              RouteParameters& parameters);

// Chooses among `routes` (in registration order) for match.path, match.method and
// match.methodName. A route whose binding declares a method (not None) needs that method and
// that method name. Of the matching routes the first is chosen unless a later one decodes to
// strictly fewer parameter characters (the more literal route wins); a chosen route that
// captured no parameters ends the search. Returns whether a route was chosen; the choice and
// its parameters are recorded in `match`.
[[nodiscard]] bool SelectRoute(RemotingMatch& match, std::span<const RemotingRoute> routes);

}  // namespace Brox
