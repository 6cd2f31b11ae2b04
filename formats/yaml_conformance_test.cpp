// The YAML reader against the public YAML test suite, driven by the suite's files at run time:
// the cases' own in.yaml and in.json, and cases.tsv, which records for every case what libyaml
// 0.2.5 does with it and which of the reader's own rules it meets.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "binding/binding_result.h"
#include "formats/yaml_reader.h"
#include "testing/held_memory.h"
#include "testing/read_file.h"

namespace Brox {
namespace {

using TestSupport::ExactCopy;
using TestSupport::HeldMemory;
using TestSupport::ReadFileBytes;

const std::string kSuiteDir = std::string(BROX_TESTDATA_DIR) + "/yaml-test-suite";

// One row of cases.tsv.
struct Case {
    std::string id;
    std::string suite;         // "valid" or "error"
    std::string forOurReader;  // "comparable", "ours-rejects", "negative", ...
    std::string ourFailure;    // the reader's own failure, when its rules reject the case
    std::string libyaml;       // "same-events", "other-events", "rejects: <problem> @l:c"
    std::string Directory() const { return kSuiteDir + "/data/" + id; }
};

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == '\t') {
        fields.emplace_back();
    }
    return fields;
}

std::vector<Case> LoadCases() {
    std::vector<Case> cases;
    std::ifstream in(kSuiteDir + "/cases.tsv");
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = SplitTabs(line);
        if (fields.size() < 7) {
            continue;
        }
        cases.push_back({fields[0], fields[1], fields[4], fields[5], fields[6]});
    }
    return cases;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = LoadCases();
    return cases;
}

// An alias in key position names the member when it refers to key text or a string scalar.
bool IsAliasKeyCase(const Case& c) {
    return c.ourFailure.rfind("alias as mapping key", 0) == 0;
}

// ---- comparing with in.json: numbers by value, mapping order ignored -------------------------

bool IsInteger(const BindingProperty& value) {
    return value.Kind() == BindingPropertyKind::Signed ||
           value.Kind() == BindingPropertyKind::Unsigned;
}

bool SameNumber(const rapidjson::Value& json, const BindingProperty& value) {
    if ((json.IsInt64() || json.IsUint64()) && IsInteger(value)) {
        if (value.Kind() == BindingPropertyKind::Signed) {
            return json.IsInt64() && json.GetInt64() == value.GetSigned();
        }
        return json.IsUint64() && json.GetUint64() == value.GetUnsigned();
    }
    double number = 0.0;
    switch (value.Kind()) {
        case BindingPropertyKind::Signed:
            number = static_cast<double>(value.GetSigned());
            break;
        case BindingPropertyKind::Unsigned:
            number = static_cast<double>(value.GetUnsigned());
            break;
        case BindingPropertyKind::Float:
            number = value.GetFloat();
            break;
        default:
            return false;
    }
    return json.GetDouble() == number;
}

// Empty when the two agree, else where they first differ.
std::string Difference(const rapidjson::Value& json, const BindingProperty& value,
                       const std::string& where) {
    const std::string here = where.empty() ? "<root>" : where;
    switch (json.GetType()) {
        case rapidjson::kNullType:
            return value.IsEmpty() ? "" : here + ": expected null, got " + value.KindName();
        case rapidjson::kFalseType:
        case rapidjson::kTrueType:
            return value.Kind() == BindingPropertyKind::Bool && value.GetBool() == json.GetBool()
                       ? ""
                       : here + ": expected a bool, got " + value.KindName();
        case rapidjson::kNumberType:
            return SameNumber(json, value) ? "" : here + ": numbers differ";
        case rapidjson::kStringType: {
            // Texts of values end at their first NUL.
            const std::string_view expected(json.GetString());
            if (value.Kind() != BindingPropertyKind::String) {
                return here + ": expected a string, got " + value.KindName();
            }
            return value.GetStringView() == expected
                       ? ""
                       : here + ": expected \"" + std::string(expected) + "\", got \"" +
                             value.GetString() + "\"";
        }
        case rapidjson::kArrayType: {
            if (value.Kind() != BindingPropertyKind::Collection) {
                return here + ": expected a sequence, got " + value.KindName();
            }
            if (value.Size() != json.Size()) {
                return here + ": sequence sizes differ";
            }
            for (rapidjson::SizeType i = 0; i < json.Size(); ++i) {
                std::string difference =
                    Difference(json[i], value.ElementAt(i), where + "[" + std::to_string(i) + "]");
                if (!difference.empty()) {
                    return difference;
                }
            }
            return "";
        }
        case rapidjson::kObjectType: {
            if (value.Kind() != BindingPropertyKind::Structure) {
                return here + ": expected a mapping, got " + value.KindName();
            }
            if (value.Size() != json.MemberCount()) {
                return here + ": member counts differ";
            }
            for (const auto& member : json.GetObject()) {
                const std::string_view name(member.name.GetString(), member.name.GetStringLength());
                if (!value.HasMember(name)) {
                    return here + ": no member " + std::string(name);
                }
                std::string difference = Difference(member.value, value.FindMember(name),
                                                    where + "." + std::string(name));
                if (!difference.empty()) {
                    return difference;
                }
            }
            return "";
        }
    }
    return here + ": unknown JSON type";
}

// ---- the suite ------------------------------------------------------------------------------

TEST(YamlConformanceTest, CasesAreThere) {
    ASSERT_FALSE(Cases().empty()) << "no cases.tsv under " << kSuiteDir;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(std::ifstream(c.Directory() + "/in.yaml").good());
    }
}

// Comparable cases that libyaml parses to the suite's own events give the value of in.json;
// so do the two cases with aliases as keys.
TEST(YamlConformanceTest, ComparableCasesGiveTheValueOfInJson) {
    std::size_t compared = 0;
    for (const Case& c : Cases()) {
        const bool comparable = c.forOurReader == "comparable" && c.libyaml == "same-events";
        if (!comparable && !IsAliasKeyCase(c)) {
            continue;
        }
        SCOPED_TRACE(c.id);
        const ExactCopy yaml(ReadFileBytes(c.Directory() + "/in.yaml"));
        const BindingResult result = PropertyFromYaml(yaml.data(), yaml.size());
        ASSERT_TRUE(result.Succeeded()) << result.ErrorMessage();
        rapidjson::Document json;
        const std::string jsonText = ReadFileBytes(c.Directory() + "/in.json");
        json.Parse(jsonText.c_str());
        ASSERT_FALSE(json.HasParseError()) << "in.json does not parse";
        EXPECT_EQ(Difference(json, result, ""), "");
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

// The reader's own failures: the texts before their placeholders.
bool IsReaderMessage(const std::string& message) {
    static const char* const kPrefixes[] = {"Multi-document YAML is not supported.",
                                            "Invalid mapping key.",
                                            "Unsupported YAML tag",
                                            "Unexpected start of sequence.",
                                            "Unexpected start of mapping.",
                                            "Cannot deserialize cyclic aliases.",
                                            "Undefined alias encountered:",
                                            "Duplicate occurrence of anchor",
                                            "Value "};
    for (const char* prefix : kPrefixes) {
        if (message.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Where the reader's own rules reject a case, it fails with that message; where libyaml rejects
// it, with libyaml's problem and position (counting from 0). A case that both reject fails with
// whichever comes first in the text: then a parser error must still be the recorded one, and
// any other message one of the reader's own (the one recorded, where there is one).
TEST(YamlConformanceTest, RejectedCasesGiveTheirMessage) {
    std::size_t checked = 0;
    for (const Case& c : Cases()) {
        const std::string ourFailure = IsAliasKeyCase(c) ? std::string() : c.ourFailure;
        std::string parserError;
        if (c.libyaml.rfind("rejects: ", 0) == 0) {
            // "rejects: <problem> @<line>:<column>"
            const std::size_t at = c.libyaml.rfind(" @");
            const std::size_t colon = c.libyaml.rfind(':');
            ASSERT_NE(at, std::string::npos) << c.id;
            parserError = "YAML parser error: " + c.libyaml.substr(9, at - 9) +
                          ". At line: " + c.libyaml.substr(at + 2, colon - at - 2) +
                          " col: " + c.libyaml.substr(colon + 1);
        }
        if (ourFailure.empty() && parserError.empty()) {
            continue;
        }
        SCOPED_TRACE(c.id);
        const ExactCopy yaml(ReadFileBytes(c.Directory() + "/in.yaml"));
        const BindingResult result = PropertyFromYaml(yaml.data(), yaml.size());
        ASSERT_FALSE(result.Succeeded());
        const std::string message = result.ErrorMessage();
        if (message.rfind("YAML parser error: ", 0) == 0) {
            EXPECT_EQ(message, parserError);
        } else if (!ourFailure.empty()) {
            EXPECT_EQ(message.rfind(ourFailure, 0), 0u) << message;
        } else {
            EXPECT_TRUE(IsReaderMessage(message)) << message;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

// Invalid YAML that libyaml rejects, or that the reader's rules reject, fails.
TEST(YamlConformanceTest, ErrorCasesFail) {
    for (const Case& c : Cases()) {
        if (c.suite != "error" ||
            (c.forOurReader != "negative" && c.forOurReader != "negative-by-our-rules")) {
            continue;
        }
        SCOPED_TRACE(c.id);
        const ExactCopy yaml(ReadFileBytes(c.Directory() + "/in.yaml"));
        const BindingResult result = PropertyFromYaml(yaml.data(), yaml.size());
        EXPECT_FALSE(result.Succeeded());
        EXPECT_STRNE(result.ErrorMessage(), "");
    }
}

// A stream without a document is an empty value.
TEST(YamlConformanceTest, EmptyStreamsAreEmpty) {
    for (const Case& c : Cases()) {
        if (c.forOurReader != "empty-stream" || c.libyaml != "same-events") {
            continue;
        }
        SCOPED_TRACE(c.id);
        const ExactCopy yaml(ReadFileBytes(c.Directory() + "/in.yaml"));
        const BindingResult result = PropertyFromYaml(yaml.data(), yaml.size());
        EXPECT_TRUE(result.Succeeded()) << result.ErrorMessage();
        EXPECT_TRUE(result.IsEmpty());
    }
}

// No case crashes, reads past its end (every input is an exact-size copy) or leaks, and every
// failure carries a message.
TEST(YamlConformanceTest, EveryCaseEndsCleanly) {
    std::vector<std::string> inputs;
    for (const Case& c : Cases()) {
        inputs.push_back(ReadFileBytes(c.Directory() + "/in.yaml"));
    }
    auto readAll = [&] {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(Cases()[i].id);
            const ExactCopy yaml(inputs[i]);
            const BindingResult result = PropertyFromYaml(yaml.data(), yaml.size());
            if (!result.Succeeded()) {
                EXPECT_STRNE(result.ErrorMessage(), "");
                EXPECT_EQ(result.Size(), 1u);
            }
        }
    };
    readAll();  // settles what the process keeps after first use (the page source's regions)
    const HeldMemory before = HeldMemory::Now();
    readAll();
    EXPECT_EQ(HeldMemory::Now(), before);
}

}  // namespace
}  // namespace Brox
