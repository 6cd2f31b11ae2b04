// Route templates against the URI template conformance suite (testing/data/uritemplate-test):
// expansions matched back to their templates, malformed templates as hostile input, and the
// route matcher checked against std::regex on every template of the suite and on generated
// templates.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "remoting/route.h"
#include "testing/read_file.h"

namespace Brox {
namespace {

const std::string kSuiteDirectory = std::string(BROX_TESTDATA_DIR) + "/uritemplate-test/";

rapidjson::Document ReadJson(const std::string& name) {
    rapidjson::Document document;
    const std::string text = TestSupport::ReadFileBytes(kSuiteDirectory + name);
    document.Parse(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << name;
    EXPECT_TRUE(document.IsObject()) << name;
    return document;
}

RemotingRoute TemplateRoute(const std::string& routeTemplate, FunctionBinding& binding) {
    binding.pathTemplate = routeTemplate;
    return BuildRemotingRoute(nullptr, "unused", &binding);
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// ---- expansions matched back ---------------------------------------------------------------

TEST(RouteConformanceTest, ReverseCases) {
    std::ifstream in(kSuiteDirectory + "reverse-cases.tsv", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::string line;
    std::getline(in, line);
    ASSERT_EQ(SplitTabs(line),
              (std::vector<std::string>{"file", "group", "template", "expansion", "reverse_result",
                                        "recovered_by_route_matcher"}));

    std::map<std::string, rapidjson::Document> sources;
    std::map<std::string, int> outcomes;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string> row = SplitTabs(line);
        ASSERT_EQ(row.size(), 6u) << line;
        const std::string& file = row[0];
        const std::string& group = row[1];
        const std::string& routeTemplate = row[2];
        const std::string& expansion = row[3];
        const std::string& outcome = row[4];
        SCOPED_TRACE(file + " / " + group + ": " + routeTemplate + " <- " + expansion);
        ++outcomes[outcome];

        if (!sources.count(file)) {
            sources.emplace(file, ReadJson(file));
        }
        const rapidjson::Value& variables = sources[file][group.c_str()]["variables"];
        rapidjson::Document recovered;
        recovered.Parse(row[5].c_str());
        ASSERT_TRUE(recovered.IsObject());

        FunctionBinding binding;
        const RemotingRoute route = TemplateRoute(routeTemplate, binding);
        ASSERT_TRUE(route.error.empty()) << route.error;
        RouteParameters parameters;
        const bool matched = MatchRoute(route, expansion, parameters);

        if (outcome == "no-match") {
            EXPECT_FALSE(matched);
            EXPECT_EQ(recovered.MemberCount(), 0u);
            continue;
        }
        ASSERT_TRUE(matched);
        // The values recovered are the listed ones...
        RouteParameters listed;
        for (const auto& member : recovered.GetObject()) {
            listed[member.name.GetString()] = member.value.GetString();
        }
        EXPECT_EQ(parameters, listed);
        // ...and they equal the expanded variables exactly for the round-trips.
        bool allEqual = true;
        for (const auto& [name, value] : parameters) {
            ASSERT_TRUE(variables.HasMember(name.c_str())) << name;
            allEqual = allEqual && value == variables[name.c_str()].GetString();
        }
        if (outcome == "round-trip") {
            EXPECT_TRUE(allEqual);
        } else {
            ASSERT_EQ(outcome, "value-differs");
            EXPECT_FALSE(allEqual);
        }
    }
    // The data set as documented: 31 round-trips, 3 that recover other values, 1 that does
    // not match.
    EXPECT_EQ(outcomes, (std::map<std::string, int>{
                            {"round-trip", 31}, {"value-differs", 3}, {"no-match", 1}}));
}

// ---- the matcher against std::regex -------------------------------------------------------

// Paths longer than this are not given to std::regex: its matcher recurses per character.
constexpr std::size_t kReferencePathLimit = 512;

// Matches `path` with the route's own compiled expression and with its matcher, and checks
// that both agree on the outcome and on every captured text.
void ExpectAgreement(const RemotingRoute& route, const std::string& path) {
    ASSERT_NE(route.expression, nullptr) << route.error;
    ASSERT_LE(path.size(), kReferencePathLimit);
    std::smatch reference;
    const bool expected = std::regex_match(path, reference, *route.expression);
    std::vector<internal::RoutePattern::Capture> captures;
    const bool actual = route.pattern.Match(path, captures);
    ASSERT_EQ(actual, expected) << "path: " << path << " expression: " << route.expressionText;
    if (!expected) {
        return;
    }
    ASSERT_EQ(captures.size() + 1, reference.size()) << route.expressionText;
    for (std::size_t i = 0; i < captures.size(); ++i) {
        ASSERT_TRUE(reference[i + 1].matched);
        EXPECT_EQ(path.substr(captures[i].offset, captures[i].length), reference[i + 1].str())
            << "group " << i + 1 << " path: " << path << " expression: " << route.expressionText;
    }
}

void CollectStrings(const rapidjson::Value& value, std::vector<std::string>& out) {
    if (value.IsString()) {
        out.emplace_back(value.GetString(), value.GetStringLength());
    } else if (value.IsArray()) {
        for (const auto& item : value.GetArray()) {
            CollectStrings(item, out);
        }
    }
}

// Every template of a suite file against every expansion of its group (its own expansions match
// or not; the others' mostly do not), and against the template text itself.
std::size_t CheckSuiteFile(const std::string& name) {
    const rapidjson::Document document = ReadJson(name);
    std::size_t templates = 0;
    for (const auto& group : document.GetObject()) {
        const rapidjson::Value& cases = group.value["testcases"];
        std::vector<std::string> paths;
        for (const auto& testCase : cases.GetArray()) {
            CollectStrings(testCase[1], paths);
        }
        for (const auto& testCase : cases.GetArray()) {
            const std::string routeTemplate = testCase[0].GetString();
            SCOPED_TRACE(name + " / " + group.name.GetString() + ": " + routeTemplate);
            FunctionBinding binding;
            const RemotingRoute route = TemplateRoute(routeTemplate, binding);
            ++templates;
            if (!route.isTemplate) {
                continue;  // no brace: a literal route
            }
            ExpectAgreement(route, routeTemplate);
            for (const std::string& path : paths) {
                if (path.size() <= kReferencePathLimit) {
                    ExpectAgreement(route, path);
                }
            }
        }
    }
    return templates;
}

TEST(RouteConformanceTest, MatcherAgreesWithRegexOnTheSuiteTemplates) {
    EXPECT_GT(CheckSuiteFile("rfc6570-examples.json"), 0u);
    EXPECT_GT(CheckSuiteFile("rfc6570-examples-by-section.json"), 0u);
    EXPECT_GT(CheckSuiteFile("extended-tests.json"), 0u);
}

// Malformed templates are not rejected; they must still compile to something both the engine
// and the matcher read the same way, and never crash.
TEST(RouteConformanceTest, NegativeTemplatesAreHarmless) {
    EXPECT_GT(CheckSuiteFile("negative-tests.json"), 0u);
    const rapidjson::Document document = ReadJson("negative-tests.json");
    const std::vector<std::string> paths = {
        "", "/", "thing", "/foo/bar", "#x", "a/b/c", std::string(300, '/')};
    for (const auto& group : document.GetObject()) {
        for (const auto& testCase : group.value["testcases"].GetArray()) {
            const std::string routeTemplate = testCase[0].GetString();
            SCOPED_TRACE(routeTemplate);
            FunctionBinding binding;
            const RemotingRoute route = TemplateRoute(routeTemplate, binding);
            for (const std::string& path : paths) {
                RouteParameters parameters;
                const bool matched = MatchRoute(route, path, parameters);
                if (route.isTemplate) {
                    ExpectAgreement(route, path);
                } else {
                    EXPECT_EQ(matched, path == routeTemplate);
                }
            }
        }
    }
}

// Generated templates of literals and the three forms, against short paths over the characters
// that matter to the forms ("/", "#", newline, carriage return) and a few others.
TEST(RouteConformanceTest, MatcherAgreesWithRegexOnGeneratedTemplates) {
    std::mt19937 random(20240611u);
    const char kTemplateLiterals[] = {'a', 'b', '/', '#', '.', '+', '}', '\n'};
    const char kPathCharacters[] = {'a', 'b', '/', '#', '.', '+', '\n', '\r', '%', '}'};
    const char* const kForms[] = {"{x}", "{+y}", "{#z}"};
    for (int t = 0; t < 1500; ++t) {
        std::string routeTemplate;
        const int tokens = 1 + static_cast<int>(random() % 5);
        bool hasForm = false;
        for (int i = 0; i < tokens; ++i) {
            if (random() % 2 == 0) {
                routeTemplate += kForms[random() % 3];
                hasForm = true;
            } else {
                routeTemplate += kTemplateLiterals[random() % sizeof kTemplateLiterals];
            }
        }
        if (!hasForm) {
            routeTemplate += "{x}";
        }
        SCOPED_TRACE(routeTemplate);
        FunctionBinding binding;
        const RemotingRoute route = TemplateRoute(routeTemplate, binding);
        for (int p = 0; p < 30; ++p) {
            std::string path;
            const int length = static_cast<int>(random() % 9);
            for (int i = 0; i < length; ++i) {
                path += kPathCharacters[random() % sizeof kPathCharacters];
            }
            ExpectAgreement(route, path);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// Every path of up to six characters over "a", "/" and "#" against templates that stress the
// greedy choice between neighbouring groups.
TEST(RouteConformanceTest, MatcherAgreesWithRegexOnAllShortPaths) {
    const char* const kTemplates[] = {
        "{a}",       "{+a}",      "{#a}",       "{a}{b}",       "{+a}{b}",    "{a}{+b}",
        "{+a}{+b}",  "{+a}/{b}",  "{a}/{+b}",   "{+a}#{b}",     "{#a}{#b}",   "/{a}/{+b}/{c}",
        "{+a}a{+b}", "a{a}a{b}a", "{+a}/{+b}/", "{a}{b}{c}{d}", "#{+a}#{#b}", "{+a}{#b}{c}",
    };
    std::vector<std::string> paths = {""};
    for (std::size_t begin = 0, length = 0; length < 6; ++length) {
        const std::size_t end = paths.size();
        for (std::size_t i = begin; i < end; ++i) {
            for (const char c : {'a', '/', '#'}) {
                paths.push_back(paths[i] + c);
            }
        }
        begin = end;
    }
    for (const char* routeTemplate : kTemplates) {
        SCOPED_TRACE(routeTemplate);
        FunctionBinding binding;
        const RemotingRoute route = TemplateRoute(routeTemplate, binding);
        for (const std::string& path : paths) {
            ExpectAgreement(route, path);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

}  // namespace
}  // namespace Brox
