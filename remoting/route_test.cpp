/*
 * Checks routing from the bottom up: templates compiled to expressions, routes built from
 * bindings, paths matched against one route, and one route selected among several by path and
 * method; leak and long-path checks follow. Much of it is table-driven, with each row's `rule` put
 * into the failure trace. A route only points at its binding, so every test keeps the binding
 * alive beside the route. RouteSet does this for several routes and turns the selected binding
 * back into its index, which is what the selection tests compare.
 */
#include "remoting/route.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/memory/counting_allocator.h"
#include "remoting/route_messages.h"
#include "testing/small_stack.h"

namespace Brox {
namespace {

using namespace std::literals;
using Form = RouteParameterForm;

// The route code never looks inside a description; distinct addresses are enough.
const BindingFunctionDescriptor* FakeFunction(int index) {
    // Static, so the same index gives the same address on every call and results can be compared
    // with a fresh FakeFunction(i). The index must stay within 0 to 15, and the pointer must never
    // be dereferenced.
    static char storage[16];
    return reinterpret_cast<const BindingFunctionDescriptor*>(&storage[index]);
}

// ---- compiling ---------------------------------------------------------------------------------

struct CompileRow {
    std::string_view routeTemplate;
    std::string_view expression;
    std::vector<RouteParameter> parameters;
    // Names the behaviour the row pins down; it is shown only when a check fails.
    const char* rule;
};

// In "{+a{b}" the plus first selects Rest and "a" starts the name; the second "{" then drops both,
// so the result is a plain Segment named "b" with "([^/]*)". In "x{open" the expression never
// closes, which leaves just "x" and no parameter.
const CompileRow kCompileRows[] = {
    {"/a/{id}", "/a/([^/]*)", {{Form::Segment, "id"}}, "segment parameter"},
    {"/files/{+path}", "/files/(.*)", {{Form::Rest, "path"}}, "rest parameter"},
    {"/doc{#frag}", "/doc#(.*)", {{Form::Fragment, "frag"}}, "fragment parameter"},
    {"/v1.0/{x}", "/v1\\.0/([^/]*)", {{Form::Segment, "x"}}, "dot is escaped"},
    {"^$.*+?()[]|\\", "\\^\\$\\.\\*\\+\\?\\(\\)\\[\\]\\|\\\\", {}, "the twelve escaped characters"},
    {"a-b_c~d,e;f=g&h!i'j\"k<l>m@n:o", "a-b_c~d,e;f=g&h!i'j\"k<l>m@n:o", {}, "others unchanged"},
    {"/x/{id}/y/{+rest}",
     "/x/([^/]*)/y/(.*)",
     {{Form::Segment, "id"}, {Form::Rest, "rest"}},
     "two parameters in order"},
    {"{a+b}", "([^/]*)", {{Form::Segment, "a+b"}}, "plus after the first character is a name"},
    {"{a#b}", "([^/]*)", {{Form::Segment, "a#b"}}, "hash after the first character is a name"},
    {"{++x}", "(.*)", {{Form::Rest, "+x"}}, "only the first operator counts"},
    {"{+#x}", "(.*)", {{Form::Rest, "#x"}}, "second operator belongs to the name"},
    {"{#+x}", "#(.*)", {{Form::Fragment, "+x"}}, "fragment then plus"},
    {"{}", "([^/]*)", {{Form::Segment, ""}}, "empty name"},
    {"{+}", "(.*)", {{Form::Rest, ""}}, "operator without a name"},
    {"{/var}", "([^/]*)", {{Form::Segment, "/var"}}, "other operators are name characters"},
    {"{x}{y}", "([^/]*)([^/]*)", {{Form::Segment, "x"}, {Form::Segment, "y"}}, "adjacent"},
    {"{id}{id}",
     "([^/]*)([^/]*)",
     {{Form::Segment, "id"}, {Form::Segment, "id"}},
     "repeated names are kept"},
    {"a}b", "a}b", {}, "closing brace outside braces is a character"},
    {"{a{b}", "([^/]*)", {{Form::Segment, "b"}}, "opening brace inside restarts"},
    {"{+a{b}", "([^/]*)", {{Form::Segment, "b"}}, "restart resets the form"},
    {"x{open", "x", {}, "unterminated expression adds nothing"},
    {"caf\xC3\xA9/{v}", "caf\xC3\xA9/([^/]*)", {{Form::Segment, "v"}}, "bytes above 0x7F"},
    {"", "", {}, "empty template"},
};

TEST(CompileRouteTemplateTest, Table) {
    for (const CompileRow& row : kCompileRows) {
        SCOPED_TRACE(row.rule);
        const CompiledRouteTemplate compiled = CompileRouteTemplate(row.routeTemplate);
        EXPECT_EQ(compiled.expression, std::string(row.expression));
        // Compares form and name of each parameter as well as their order, which must follow the
        // template because captured groups are assigned to parameters by position.
        EXPECT_EQ(compiled.parameters, row.parameters);
    }
}

// ---- building and matching ---------------------------------------------------------------------

TEST(BuildRemotingRouteTest, LiteralAndTemplateRoutes) {
    // Declared before the route, which stores its address. The test changes this one binding and
    // builds the route again each time, since a built route does not follow later changes to the
    // template.
    FunctionBinding binding;
    binding.pathTemplate = "/a/{id}";
    RemotingRoute route = BuildRemotingRoute(FakeFunction(0), "GetA", &binding);
    EXPECT_EQ(route.function, FakeFunction(0));
    EXPECT_EQ(route.binding, &binding);
    EXPECT_TRUE(route.isTemplate);
    EXPECT_EQ(route.expressionText, "/a/([^/]*)");
    ASSERT_NE(route.expression, nullptr);
    // One capture group per parameter: escaped parentheses in a template must not add any.
    EXPECT_EQ(route.expression->mark_count(), 1u);
    EXPECT_TRUE(route.error.empty());

    // Without a path template the function's name is the literal path.
    binding.pathTemplate.clear();
    route = BuildRemotingRoute(FakeFunction(1), "GetItems", &binding);
    EXPECT_FALSE(route.isTemplate);
    EXPECT_EQ(route.literalPath, "GetItems");
    EXPECT_EQ(route.expression, nullptr);

    // A literal path template stays literal.
    binding.pathTemplate = "/gux-shutdown/v1/notification";
    route = BuildRemotingRoute(FakeFunction(1), "GetItems", &binding);
    EXPECT_FALSE(route.isTemplate);
    EXPECT_EQ(route.literalPath, "/gux-shutdown/v1/notification");

    // A function name with braces is compiled as a template too.
    route = BuildRemotingRoute(FakeFunction(1), "/n/{x}", nullptr);
    // With no binding there is no path template to prefer, so the name itself is examined for
    // braces.
    EXPECT_TRUE(route.isTemplate);
    EXPECT_EQ(route.expressionText, "/n/([^/]*)");
}

TEST(BuildRemotingRouteTest, TemplateLongerThanTheLimitIsRefused) {
    FunctionBinding binding;
    // "/{id}" is 5 characters long, so 1019 more bring the template to exactly 1024, the longest
    // that is still compiled.
    binding.pathTemplate = "/{id}" + std::string(kMaxRouteTemplateLength - 5, 'a');
    ASSERT_EQ(binding.pathTemplate.size(), kMaxRouteTemplateLength);
    const RemotingRoute atLimit = BuildRemotingRoute(FakeFunction(0), "f", &binding);
    EXPECT_TRUE(atLimit.error.empty());
    RouteParameters parameters;
    // substr(5) cuts off "/{id}" and keeps the 1019 letters. The segment could take those too, but
    // has to give them back for the literal tail, which leaves id = "x".
    EXPECT_TRUE(MatchRoute(atLimit, "/x" + binding.pathTemplate.substr(5), parameters));
    EXPECT_EQ(parameters["id"], "x");

    binding.pathTemplate.push_back('a');
    const RemotingRoute over = BuildRemotingRoute(FakeFunction(0), "f", &binding);
    // A refused template is still marked as a template, so its text is not taken for a literal
    // path; it has an error and no expression instead.
    EXPECT_TRUE(over.isTemplate);
    EXPECT_EQ(over.expression, nullptr);
    EXPECT_EQ(over.error,
              "Route template of 1025 characters is longer than the limit of 1024 "
              "characters.");
    // The match at the limit left "id" in the map. Clearing it lets the last check show that the
    // failed match wrote nothing.
    parameters.clear();
    EXPECT_FALSE(MatchRoute(over, "/x" + binding.pathTemplate.substr(5), parameters));
    EXPECT_TRUE(parameters.empty());
}

struct MatchRow {
    std::string_view routeTemplate;
    std::string_view path;
    bool matches;
    // Expected decoded values. Empty both for a path that does not match and for a match without
    // parameters, such as "x" against "x{open", so `matches` is needed to tell the two apart.
    std::vector<std::pair<std::string, std::string>> parameters;
    const char* rule;
};

// For "up{+path}{var}/here" the rest group first takes everything, then backs off only as far as
// "/here" requires: path = "/foo/barvalue", and var is left empty. For "{id}{id}" on "ab" the
// first group takes "ab" and the second "", and the second is the one kept. Matching is done on
// the raw path and decoding afterwards, so "a%2Fb" fits one segment yet yields "a/b".
const MatchRow kMatchRows[] = {
    {"/a/{id}", "/a/b%20c", true, {{"id", "b c"}}, "captures are URL-decoded"},
    {"/a/{id}", "/a/b/c", false, {}, "a segment takes no slash"},
    {"/a/{id}", "/a/", true, {{"id", ""}}, "an empty segment"},
    {"/a/{id}", "/a", false, {}, "the literal slash is needed"},
    {"/a/{id}", "x/a/b", false, {}, "a full match, not a search"},
    {"/a/{id}", "/a/1?x=2", true, {{"id", "1?x=2"}}, "the query is part of the path"},
    {"/a/{id}", "/a/x\ny", true, {{"id", "x\ny"}}, "a segment takes a newline"},
    {"/a/{id}", "/a/%zz+", true, {{"id", "%zz "}}, "malformed escapes decode as documented"},
    {"/a/{id}/{rest}", "/a/x/y", true, {{"id", "x"}, {"rest", "y"}}, "two segments"},
    {"/files/{+path}", "/files/a/b/c", true, {{"path", "a/b/c"}}, "rest takes slashes"},
    {"/files/{+path}", "/files/", true, {{"path", ""}}, "empty rest"},
    {"/files/{+path}", "/files/a\nb", false, {}, "rest takes no newline"},
    {"/files/{+path}", "/files/a\rb", false, {}, "rest takes no carriage return"},
    {"/doc{#frag}", "/doc#top", true, {{"frag", "top"}}, "fragment"},
    {"/doc{#frag}", "/doc#a#b/c", true, {{"frag", "a#b/c"}}, "fragment takes everything"},
    {"/doc{#frag}", "/doc", false, {}, "fragment needs its hash"},
    {"/doc{#frag}", "/doc#", true, {{"frag", ""}}, "empty fragment"},
    {"/v1.0/{x}", "/v1x0/a", false, {}, "an escaped dot is a dot"},
    {"/v1.0/{x}", "/v1.0/a", true, {{"x", "a"}}, "dot matches itself"},
    {"/a+b/{x}", "/a+b/c", true, {{"x", "c"}}, "an escaped plus is a plus"},
    {"/a+b/{x}", "/aab/c", false, {}, "plus is not a quantifier"},
    {"up{+path}{var}/here",
     "up/foo/barvalue/here",
     true,
     {{"path", "/foo/barvalue"}, {"var", ""}},
     "the first greedy group takes all it can"},
    {"{+a}/{+b}", "x/y/z", true, {{"a", "x/y"}, {"b", "z"}}, "greedy first, rest still matches"},
    {"{a}/{+b}/{c}", "x/y/z/w", true, {{"a", "x"}, {"b", "y/z"}, {"c", "w"}}, "mixed kinds"},
    {"{id}{id}", "ab", true, {{"id", ""}}, "a later equal name overwrites"},
    {"x{open", "x", true, {}, "template route without parameters"},
    {"x{open", "xopen", false, {}, "the open expression's text is not matched"},
    {"a}b/{x}", "a}b/c", true, {{"x", "c"}}, "a literal closing brace"},
    {"/n/{x}", "/n/a%2Fb", true, {{"x", "a/b"}}, "an escaped slash is taken by a segment"},
};

TEST(MatchRouteTest, TemplateTable) {
    for (const MatchRow& row : kMatchRows) {
        SCOPED_TRACE(std::string(row.rule) + ": " + std::string(row.routeTemplate) + " <- " +
                     std::string(row.path));
        FunctionBinding binding;
        binding.pathTemplate = row.routeTemplate;
        const RemotingRoute route = BuildRemotingRoute(FakeFunction(0), "f", &binding);
        ASSERT_TRUE(route.error.empty()) << route.error;
        RouteParameters parameters;
        // Ends the test at the first row with the wrong outcome, as its parameters would mean
        // nothing.
        ASSERT_EQ(MatchRoute(route, row.path, parameters), row.matches);
        const RouteParameters expected(row.parameters.begin(), row.parameters.end());
        // Also checked for rows that do not match, where the map must still be empty.
        EXPECT_EQ(parameters, expected);
    }
}

TEST(MatchRouteTest, LiteralRouteNeedsTheSameBytes) {
    FunctionBinding binding;
    binding.pathTemplate = "/a";
    const RemotingRoute route = BuildRemotingRoute(FakeFunction(0), "f", &binding);
    struct Row {
        std::string_view path;
        bool matches;
    };
    // The sv suffix keeps the zero byte, making that path three bytes long. Without it the view
    // would stop at the terminator, equal "/a" and match.
    const Row rows[] = {{"/a", true},   {"/a?x=2", false}, {"/A", false},
                        {"/a/", false}, {"", false},       {"/a\0"sv, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path));
        RouteParameters parameters;
        EXPECT_EQ(MatchRoute(route, row.path, parameters), row.matches);
        // A literal route adds no parameters, even when it matches.
        EXPECT_TRUE(parameters.empty());
    }
}

TEST(MatchRouteTest, FailedMatchLeavesTheMapAlone) {
    FunctionBinding binding;
    binding.pathTemplate = "/a/{id}";
    const RemotingRoute route = BuildRemotingRoute(FakeFunction(0), "f", &binding);
    // Starts with an entry in the map, because an empty one could not show whether a failed match
    // clears it.
    RouteParameters parameters = {{"kept", "1"}};
    EXPECT_FALSE(MatchRoute(route, "/b/x", parameters));
    EXPECT_EQ(parameters, (RouteParameters{{"kept", "1"}}));
}

// ---- selecting -----------------------------------------------------------------------------

struct RouteRow {
    std::string_view pathTemplate;
    // None declares no method, so the route accepts a request whatever its method.
    HttpMethod method = HttpMethod::None;
    std::string_view methodName = "";
};

// Owns the bindings the routes point to.
class RouteSet {
public:
    explicit RouteSet(std::vector<RouteRow> rows) {
        // Sized once, before any route is built: the routes keep pointers to these elements, and
        // growing the vector later would move the elements and leave those pointers dangling.
        bindings_.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            bindings_[i].pathTemplate = rows[i].pathTemplate;
            bindings_[i].method = rows[i].method;
            bindings_[i].methodName = rows[i].methodName;
        }
        // A second pass, so that each binding is complete when its route is built from it.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            routes_.push_back(
                BuildRemotingRoute(FakeFunction(static_cast<int>(i)), "f", &bindings_[i]));
        }
    }
    const std::vector<RemotingRoute>& routes() const { return routes_; }

    // The index of the chosen route, or -1.
    int Select(std::string_view path, HttpMethod method = HttpMethod::Get,
               std::string_view methodName = "", RouteParameters* parameters = nullptr) const {
        // Fills in the request half of the match; SelectRoute adds the route and its parameters.
        RemotingMatch match;
        match.method = method;
        match.methodName = methodName;
        match.path = path;
        if (!SelectRoute(match, routes_)) {
            // A failed selection must leave both pointers as they were initialized, null.
            EXPECT_EQ(match.function, nullptr);
            EXPECT_EQ(match.binding, nullptr);
            return -1;
        }
        // Every route's binding is an element of bindings_, so the pointer difference is the
        // route's position in the table.
        const int index = static_cast<int>(match.binding - bindings_.data());
        // Function and binding must come from the same route; a mix of two candidates would show
        // here.
        EXPECT_EQ(match.function, FakeFunction(index));
        // The caller's map is replaced, not merged, so one map can be reused for several calls
        // without keeping old names.
        if (parameters != nullptr) {
            *parameters = match.parameters;
        }
        return index;
    }

private:
    std::vector<FunctionBinding> bindings_;
    std::vector<RemotingRoute> routes_;
};

struct SelectRow {
    std::vector<RouteRow> routes;
    std::string_view path;
    // Index into `routes`, or -1 when none may be chosen.
    int chosen;
    const char* rule;
};

// The cost of a route is the total length of its decoded parameters. For "/a/xy/z" the three
// candidates cost 4 (p = "xy/z"), 3 (x = "xy", y = "z") and 1 (y = "z"), so the last one wins. A
// literal route costs 0, and so does an empty capture: with "/a/{id}" listed before "/a/", the
// path "/a/" ties at 0 and the earlier route stays.
const SelectRow kSelectRows[] = {
    {{{"/a/{+p}"}, {"/a/{id}"}}, "/a/x", 0, "equal sums: the earlier route stays"},
    {{{"/a/{id}"}, {"/a/{+p}"}}, "/a/x", 0, "equal sums in the other order"},
    {{{"/a/{id}"}, {"/a/literal"}}, "/a/literal", 1, "the literal route wins"},
    {{{"/a/literal"}, {"/a/{id}"}}, "/a/literal", 0, "a matching literal route ends the search"},
    {{{"/a/{+p}"}, {"/a/{x}/{y}"}, {"/a/xy/{y}"}}, "/a/xy/z", 2, "fewest decoded characters win"},
    {{{"/a/{x}/z"}, {"/a/{y}/z"}}, "/a/q/z", 0, "a tie keeps the first"},
    {{{"/a/{x}"}, {"/b/{x}"}}, "/b/1", 1, "only matching routes count"},
    {{{"/a/{x}"}, {"/b/{x}"}}, "/c/1", -1, "nothing matches"},
    {{}, "/a", -1, "no routes"},
    // x decodes to "AAA" (3, raw 9), y is "abcd" (4): decoded lengths choose the second route.
    {{{"/a/%41%41%41/{y}"}, {"/a/{x}/abcd"}}, "/a/%41%41%41/abcd", 1, "decoded, not raw, lengths"},
    {{{"/a/{id}"}, {"/a/"}}, "/a/", 0, "an empty capture ties with a literal route"},
};

TEST(SelectRouteTest, Precedence) {
    for (const SelectRow& row : kSelectRows) {
        SCOPED_TRACE(std::string(row.rule) + ": " + std::string(row.path));
        const RouteSet set(row.routes);
        // The request is a GET, but no row declares a method, so only path and cost decide.
        EXPECT_EQ(set.Select(row.path), row.chosen);
    }
}

TEST(SelectRouteTest, ChosenRouteParametersAreRecorded) {
    const RouteSet set({{"/a/{+p}"}, {"/a/{x}/{y}"}});
    RouteParameters parameters;
    // The escaped slash is not a separator while matching, so "b%2Fc" fits into the single segment
    // {x}. Stopping on a wrong index avoids comparing another route's parameters.
    ASSERT_EQ(set.Select("/a/b%2Fc/d", HttpMethod::Get, "", &parameters), 1);
    // /a/{+p} gives p = "b/c/d" (5); /a/{x}/{y} gives "b/c" and "d" (4).
    EXPECT_EQ(parameters, (RouteParameters{{"x", "b/c"}, {"y", "d"}}));
}

struct MethodRow {
    HttpMethod declared;
    std::string_view declaredName;
    HttpMethod requested;
    std::string_view requestedName;
    bool accepted;
};

// A declared method must match exactly: a GET route refuses a request without a method. For Other
// both the method and the name count, and case matters, so "purge" is refused, and so is a GET
// that carries the name "PURGE".
constexpr MethodRow kMethodRows[] = {
    {HttpMethod::None, "", HttpMethod::Delete, "", true},
    {HttpMethod::None, "", HttpMethod::None, "", true},
    {HttpMethod::Get, "", HttpMethod::Get, "", true},
    {HttpMethod::Get, "", HttpMethod::Post, "", false},
    {HttpMethod::Get, "", HttpMethod::None, "", false},
    {HttpMethod::Other, "PURGE", HttpMethod::Other, "PURGE", true},
    {HttpMethod::Other, "PURGE", HttpMethod::Other, "LINK", false},
    {HttpMethod::Other, "PURGE", HttpMethod::Other, "purge", false},
    {HttpMethod::Other, "PURGE", HttpMethod::Get, "PURGE", false},
};

TEST(SelectRouteTest, MethodCheck) {
    for (const MethodRow& row : kMethodRows) {
        SCOPED_TRACE(std::string(HttpMethodName(row.declared)) + "/" +
                     std::string(row.declaredName) + " <- " + HttpMethodName(row.requested) + "/" +
                     std::string(row.requestedName));
        const RouteSet set({{"/a/{x}", row.declared, row.declaredName}});
        // With a single route in the set, the index is 0 if the method was accepted and -1 if not.
        EXPECT_EQ(set.Select("/a/1", row.requested, row.requestedName), row.accepted ? 0 : -1);
    }
}

TEST(SelectRouteTest, MethodMismatchFallsThroughToALaterRoute) {
    const RouteSet set({{"/a", HttpMethod::Post}, {"/a/{x}", HttpMethod::Get}, {"/{+all}"}});
    // "/a" declares POST and "/a/{x}" needs another slash, so only the catch-all without a method
    // is left.
    EXPECT_EQ(set.Select("/a", HttpMethod::Get), 2);
    EXPECT_EQ(set.Select("/a", HttpMethod::Post), 0);
    // Both "/a/{x}" and "/{+all}" match here; x = "b" costs 1 and all = "a/b" costs 3.
    EXPECT_EQ(set.Select("/a/b", HttpMethod::Get), 1);
}

TEST(SelectRouteTest, NothingLeaks) {
    // Read before the set exists; the inner block destroys the set and the map before the second
    // reading, so any difference is memory still held by routing.
    const auto before = Memory::ReadCounters();
    {
        const RouteSet set({{"/a/{+p}"}, {"/a/{x}/{y}"}, {"/a/lit"}});
        RouteParameters parameters;
        // p = "bb/c" costs 4, while x = "bb" and y = "c" together cost 3, so the second route is
        // chosen.
        EXPECT_EQ(set.Select("/a/bb/c", HttpMethod::Get, "", &parameters), 1);
        EXPECT_EQ(set.Select("/a/lit"), 2);
    }
    const auto after = Memory::ReadCounters();
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
}

// ---- long paths on a small stack -------------------------------------------------------------

using TestSupport::RunOnSmallStack;

TEST(LongPathTest, PathsUpToOneMebibyteOnAOneMebibyteStack) {
    // Routes are built inside the callback too, so compiling a template of the maximum length has
    // to fit the small stack as well as matching does.
    ASSERT_TRUE(RunOnSmallStack([] {
        // The last template is a temporary string that its row only views. It lives until this
        // declaration is complete, by which time the constructor has copied it into the binding.
        const RouteSet set({{"/a/{id}"},
                            {"/files/{+path}"},
                            {"/doc{#frag}"},
                            {"/x/{a}/{+rest}"},
                            {"/m/{a}{b}/end"},
                            {"/{id}" + std::string(kMaxRouteTemplateLength - 5, 'q')}});
        for (const std::size_t length :
             {std::size_t{1} << 10, std::size_t{1} << 16, std::size_t{1} << 20}) {
            SCOPED_TRACE(length);
            const std::string body(length, 'v');
            RouteParameters parameters;
            // The other templates cannot match this path, so the index also shows that long
            // captures go to the right route.
            EXPECT_EQ(set.Select("/a/" + body, HttpMethod::Get, "", &parameters), 0);
            EXPECT_EQ(parameters["id"].size(), length);

            std::string slashes;
            // Two characters per round give exactly `length` characters, with a slash at every
            // second position.
            for (std::size_t i = 0; i < length / 2; ++i) {
                slashes += "s/";
            }
            EXPECT_EQ(set.Select("/files/" + slashes, HttpMethod::Get, "", &parameters), 1);
            EXPECT_EQ(parameters["path"], slashes);
            EXPECT_EQ(set.Select("/doc#" + body, HttpMethod::Get, "", &parameters), 2);
            EXPECT_EQ(parameters["frag"].size(), length);
            EXPECT_EQ(set.Select("/x/a/" + slashes, HttpMethod::Get, "", &parameters), 3);
            EXPECT_EQ(parameters["rest"], slashes);
            EXPECT_EQ(set.Select("/m/" + body + "/end", HttpMethod::Get, "", &parameters), 4);
            // Of two adjacent segments the first takes the whole body and the second gets the
            // empty text, whatever the length.
            EXPECT_EQ(parameters["a"].size(), length);
            EXPECT_EQ(parameters["b"], "");
            // The segment has to leave the final 1019 letters to the literal tail, which tests
            // backing off over a long distance.
            EXPECT_EQ(set.Select("/" + body + std::string(kMaxRouteTemplateLength - 5, 'q'),
                                 HttpMethod::Get, "", &parameters),
                      5);
            // Long paths that match nothing.
            EXPECT_EQ(set.Select("/b/" + body), -1);
            // These two fail only at their last character: a segment cannot take the slash, and
            // the rest form cannot take the newline. The matcher has to go through the whole path
            // before it can refuse.
            EXPECT_EQ(set.Select("/a/" + body + "/"), -1);
            EXPECT_EQ(set.Select("/files/" + body + "\n"), -1);
        }
    }));
}

}  // namespace
}  // namespace Brox
