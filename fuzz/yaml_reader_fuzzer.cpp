// Fuzz target of the YAML reader (formats/yaml_reader.h).
//
// Oracle: libyaml's event parser run over the same bytes by this target, which notes what the
// stream holds (a parse error, documents, anchors, aliases, tags on scalars, collections in
// key position, the deepest nesting before any error).
//   - A stream libyaml rejects, and one nesting deeper than kYamlMaxDepth, fail.
//   - A stream of at most one document without anchors, aliases, scalar tags or collection
//     keys, within the depth limit, succeeds.
//   - A failure holds only its message, which is one of the reader's texts (or a scalar
//     conversion's, for tagged scalars), and only one that the stream's contents allow. A
//     message is at most 4,095 characters; one of exactly that length may be a template's
//     filled-in text cut there by the format engine.
//   - A success is at most kYamlMaxDepth deep and holds at most the stream's own values plus
//     kYamlAliasBudget copied by aliases.
//   - For a stream that must succeed and repeats no key, the value has the stream's shape: a
//     sequence is a collection of as many elements, a mapping a structure with the key texts
//     as member names, a quoted scalar a string of its text, a plain or block scalar empty for
//     the null words, a bool for the true and false words, else a number or the string of its
//     text.
//   - Nothing leaks; the input is read within its length (an exact-size copy).
// Slow inputs (alias expansion that does not stop within the budget) show as timeouts.
#include <yaml.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/binding_result.h"
#include "binding/scalar_messages.h"
#include "core/formatting/format.h"
#include "formats/yaml_messages.h"
#include "formats/yaml_reader.h"
#include "fuzz/internal/fuzz_support.h"
#include "fuzz/internal/model_value.h"

namespace {

using Brox::BindingProperty;
using Brox::BindingResult;
using Brox::FuzzSupport::Printable;
namespace Messages = Brox::YamlMessages;

// The shape of a document as the events give it, for streams that must succeed.
struct Shape {
    enum class Kind { Null, Quoted, Plain, Sequence, Mapping } kind = Kind::Null;
    std::string text;  // scalars: the text up to its first NUL
    std::vector<Shape> elements;
    std::map<std::string, Shape> members;
};

// What a stream holds, as libyaml reports it.
struct StreamFeatures {
    bool parseError = false;
    std::size_t documents = 0;
    bool anchors = false;
    bool aliases = false;
    bool scalarTags = false;
    bool collectionKey = false;
    bool repeatedKey = false;
    std::size_t maxDepth = 0;
    std::size_t values = 0;  // scalars, sequences and mappings
    Shape shape;             // meaningful only for a stream that must succeed

    bool MustSucceed() const {
        return !parseError && documents <= 1 && !anchors && !aliases && !scalarTags &&
               !collectionKey && maxDepth <= Brox::kYamlMaxDepth;
    }
};

// The scanner's record of an open sequence or mapping.
struct OpenCollection {
    Shape* shape;  // null once the stream can no longer be modelled
    bool mapping;
    bool keyNext;
    std::string key;
    std::set<std::string> keys;
};

StreamFeatures Scan(const char* text, std::size_t length) {
    StreamFeatures features;
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) {
        features.parseError = true;
        return features;
    }
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text), length);
    std::vector<OpenCollection> open;
    auto keyPosition = [&open] {
        return !open.empty() && open.back().mapping && open.back().keyNext;
    };
    // The shape the next value fills (null when it is not modelled).
    auto slot = [&]() -> Shape* {
        if (open.empty()) {
            return &features.shape;
        }
        OpenCollection& top = open.back();
        if (top.shape == nullptr) {
            return nullptr;
        }
        if (!top.mapping) {
            top.shape->elements.emplace_back();
            return &top.shape->elements.back();
        }
        return &top.shape->members[top.key];
    };
    auto valueDone = [&open] {
        if (!open.empty() && open.back().mapping) {
            open.back().keyNext = !open.back().keyNext;
        }
    };
    for (bool done = false; !done;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            features.parseError = true;
            break;
        }
        switch (event.type) {
            case YAML_STREAM_END_EVENT:
                done = true;
                break;
            case YAML_DOCUMENT_START_EVENT:
                ++features.documents;
                break;
            case YAML_ALIAS_EVENT:
                features.aliases = true;
                valueDone();
                break;
            case YAML_SCALAR_EVENT: {
                ++features.values;
                const auto& scalar = event.data.scalar;
                features.anchors |= scalar.anchor != nullptr;
                features.scalarTags |= scalar.tag != nullptr;
                const std::string value(Brox::FuzzSupport::UpToNul(
                    std::string_view(reinterpret_cast<const char*>(scalar.value), scalar.length)));
                if (keyPosition()) {
                    OpenCollection& top = open.back();
                    top.key = value;
                    features.repeatedKey |= !top.keys.insert(value).second;
                } else if (Shape* target = slot()) {
                    const bool quoted = scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
                                        scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE;
                    target->kind = quoted ? Shape::Kind::Quoted : Shape::Kind::Plain;
                    target->text = value;
                }
                valueDone();
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                ++features.values;
                const bool mapping = event.type == YAML_MAPPING_START_EVENT;
                features.anchors |= (mapping ? event.data.mapping_start.anchor
                                             : event.data.sequence_start.anchor) != nullptr;
                Shape* target = nullptr;
                if (keyPosition()) {
                    features.collectionKey = true;
                } else {
                    target = slot();
                }
                if (target != nullptr) {
                    target->kind = mapping ? Shape::Kind::Mapping : Shape::Kind::Sequence;
                }
                open.push_back(OpenCollection{target, mapping, true, std::string(), {}});
                if (open.size() > features.maxDepth) {
                    features.maxDepth = open.size();
                }
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                if (!open.empty()) {
                    open.pop_back();
                }
                valueDone();
                break;
            default:
                break;
        }
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return features;
}

bool IsWord(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (text == word) {
            return true;
        }
    }
    return false;
}

// The first difference between a value and a shape; empty when the value fits.
std::string CompareShape(const BindingProperty& value, const Shape& shape,
                         const std::string& path) {
    using Kind = Brox::BindingPropertyKind;
    const std::string got = std::string(" is ") + value.KindName();
    switch (shape.kind) {
        case Shape::Kind::Null:
            return value.IsEmpty() ? std::string() : path + got + ", expected empty";
        case Shape::Kind::Quoted:
            return value.Kind() == Kind::String && value.GetStringView() == shape.text
                       ? std::string()
                       : path + got + ", expected the string \"" + Printable(shape.text) + "\"";
        case Shape::Kind::Plain: {
            const std::string_view text = shape.text;
            if (IsWord(text, {"", "~", "null", "Null", "NULL"})) {
                return value.IsEmpty() ? std::string() : path + got + ", expected empty";
            }
            if (IsWord(text,
                       {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) {
                return value.Kind() == Kind::Bool && value.GetBool()
                           ? std::string()
                           : path + got + ", expected true";
            }
            if (IsWord(text, {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off",
                              "OFF"})) {
                return value.Kind() == Kind::Bool && !value.GetBool()
                           ? std::string()
                           : path + got + ", expected false";
            }
            if (value.Kind() == Kind::Signed || value.Kind() == Kind::Unsigned ||
                value.Kind() == Kind::Float) {
                return {};
            }
            return value.Kind() == Kind::String && value.GetStringView() == text
                       ? std::string()
                       : path + got + ", expected a number or the string \"" + Printable(text) +
                             "\"";
        }
        case Shape::Kind::Sequence: {
            if (value.Kind() != Kind::Collection || value.Size() != shape.elements.size()) {
                return path + got + " of " + std::to_string(value.Size()) + ", expected " +
                       std::to_string(shape.elements.size()) + " elements";
            }
            for (std::size_t i = 0; i < shape.elements.size(); ++i) {
                std::string difference = CompareShape(value.ElementAt(i), shape.elements[i],
                                                      path + "[" + std::to_string(i) + "]");
                if (!difference.empty()) {
                    return difference;
                }
            }
            return {};
        }
        case Shape::Kind::Mapping: {
            if (value.Kind() != Kind::Structure || value.Size() != shape.members.size()) {
                return path + got + " of " + std::to_string(value.Size()) + ", expected " +
                       std::to_string(shape.members.size()) + " members";
            }
            for (const auto& [name, member] : shape.members) {
                const std::string memberPath = path + ".\"" + Printable(name) + "\"";
                if (!value.HasMember(name)) {
                    return memberPath + " is missing";
                }
                std::string difference = CompareShape(value.FindMember(name), member, memberPath);
                if (!difference.empty()) {
                    return difference;
                }
            }
            return {};
        }
    }
    return path + ": unknown shape";
}

// Whether `message` is `pattern` with each "%N" standing for any text.
bool MatchesTemplate(std::string_view message, std::string_view pattern) {
    // Wildcard matching with a single backtrack point (the last placeholder seen).
    std::size_t m = 0;
    std::size_t p = 0;
    std::size_t starPattern = std::string_view::npos;
    std::size_t starMessage = 0;
    auto placeholderAt = [&pattern](std::size_t i) {
        return i + 1 < pattern.size() && pattern[i] == '%' && pattern[i + 1] >= '1' &&
               pattern[i + 1] <= '9';
    };
    while (m < message.size()) {
        if (p < pattern.size() && placeholderAt(p)) {
            p += 2;
            starPattern = p;
            starMessage = m;
        } else if (p < pattern.size() && pattern[p] == message[m]) {
            ++p;
            ++m;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern;
            m = ++starMessage;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && placeholderAt(p)) {
        p += 2;
    }
    return p == pattern.size();
}

// Whether `message` is the beginning of a text that `pattern` matches: the format engine cuts a
// message at kFormatBufferSize - 1 characters, so a long filled-in text (a tagged scalar of
// several kilobytes in a conversion message) arrives as the template's first part.
bool MatchesTemplateBeginning(std::string_view message, std::string_view pattern) {
    std::size_t p = 0;
    for (char c : message) {
        if (p == pattern.size()) {
            return false;
        }
        if (p + 1 < pattern.size() && pattern[p] == '%' && pattern[p + 1] >= '1' &&
            pattern[p + 1] <= '9') {
            return true;  // a placeholder stands for any text, the rest of the message included
        }
        if (pattern[p] != c) {
            return false;
        }
        ++p;
    }
    return true;
}

// The reader's messages, each with what the stream must hold for it to appear.
struct MessageRule {
    const char* pattern;
    bool (*allowed)(const StreamFeatures&);
    const char* requirement;
};

const MessageRule kMessageRules[] = {
    {Messages::kParserError, [](const StreamFeatures& f) { return f.parseError; },
     "a libyaml error"},
    {Messages::kMultiDocument, [](const StreamFeatures& f) { return f.documents > 1; },
     "a second document"},
    {Messages::kInvalidMappingKey,
     [](const StreamFeatures& f) { return f.scalarTags || f.aliases; }, "a tag or an alias"},
    {Messages::kUnsupportedTag, [](const StreamFeatures& f) { return f.scalarTags; }, "a tag"},
    {Brox::ScalarMessages::kValueRequired, [](const StreamFeatures& f) { return f.scalarTags; },
     "a tag"},
    {Brox::ScalarMessages::kIncorrectFormat, [](const StreamFeatures& f) { return f.scalarTags; },
     "a tag"},
    {Brox::ScalarMessages::kOutOfRange, [](const StreamFeatures& f) { return f.scalarTags; },
     "a tag"},
    {Messages::kUnexpectedSequence, [](const StreamFeatures& f) { return f.collectionKey; },
     "a collection key"},
    {Messages::kUnexpectedMapping, [](const StreamFeatures& f) { return f.collectionKey; },
     "a collection key"},
    {Messages::kCyclicAlias, [](const StreamFeatures& f) { return f.aliases; }, "an alias"},
    {Messages::kUndefinedAlias, [](const StreamFeatures& f) { return f.aliases; }, "an alias"},
    {Messages::kAliasBudgetExceeded, [](const StreamFeatures& f) { return f.aliases; }, "an alias"},
    {Messages::kAliasTextBudgetExceeded, [](const StreamFeatures& f) { return f.aliases; },
     "an alias"},
    {Messages::kDuplicateAnchor, [](const StreamFeatures& f) { return f.anchors; }, "an anchor"},
    {Messages::kNestingTooDeep,
     [](const StreamFeatures& f) { return f.maxDepth > Brox::kYamlMaxDepth || f.aliases; },
     "deep nesting or an alias"},
};

// The depth (a scalar is 1) and the number of values of a tree, walked without recursion.
std::pair<std::size_t, std::size_t> Measure(const BindingProperty& root) {
    std::size_t deepest = 0;
    std::size_t values = 0;
    std::vector<std::pair<const BindingProperty*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        ++values;
        if (depth > deepest) {
            deepest = depth;
        }
        for (const BindingProperty& element : value->Elements()) {
            pending.emplace_back(&element, depth + 1);
        }
        for (const auto& member : value->Members()) {
            pending.emplace_back(&member.second, depth + 1);
        }
    }
    return {deepest, values};
}

void CheckOutcome(const BindingResult& result, const StreamFeatures& features,
                  const std::string& where) {
    if (!result.Succeeded()) {
        const std::string shape = Brox::FuzzSupport::CheckFailedShape(result);
        BROX_FUZZ_CHECK(shape.empty(), where + shape);
        const std::string_view message = result.ErrorMessage();
        BROX_FUZZ_CHECK(!message.empty(), where + "a failure without a message");
        // A message of exactly the engine's limit may be a cut one.
        const bool cut = message.size() == Brox::kFormatBufferSize - 1;
        const MessageRule* rule = nullptr;
        for (const MessageRule& candidate : kMessageRules) {
            if (MatchesTemplate(message, candidate.pattern) ||
                (cut && MatchesTemplateBeginning(message, candidate.pattern))) {
                rule = &candidate;
                break;
            }
        }
        BROX_FUZZ_CHECK(message.size() < Brox::kFormatBufferSize,
                        where + "a message of " + std::to_string(message.size()) +
                            " characters, longer than the format engine's limit");
        BROX_FUZZ_CHECK(rule != nullptr, where + "unknown message \"" + Printable(message) + "\"");
        BROX_FUZZ_CHECK(rule->allowed(features), where + "message \"" + Printable(message) +
                                                     "\" needs " + rule->requirement);
        const bool mustSucceed = !features.parseError && features.documents <= 1 &&
                                 !features.anchors && !features.aliases && !features.scalarTags &&
                                 !features.collectionKey &&
                                 features.maxDepth <= Brox::kYamlMaxDepth;
        BROX_FUZZ_CHECK(!mustSucceed, where + "failed with \"" + Printable(message) +
                                          "\"; the stream holds nothing that may fail");
        return;
    }
    BROX_FUZZ_CHECK(!features.parseError, where + "succeeded; libyaml rejects the stream");
    BROX_FUZZ_CHECK(features.maxDepth <= Brox::kYamlMaxDepth,
                    where + "succeeded with nesting " + std::to_string(features.maxDepth));
    const auto [depth, values] = Measure(result);
    // The root value of an empty document counts as one level of its own.
    BROX_FUZZ_CHECK(depth <= Brox::kYamlMaxDepth + 1,
                    where + "a tree " + std::to_string(depth) + " deep");
    BROX_FUZZ_CHECK(values <= features.values + Brox::kYamlAliasBudget + 1,
                    where + std::to_string(values) + " values from " +
                        std::to_string(features.values) + " in the stream");
    if (features.MustSucceed() && !features.repeatedKey) {
        const std::string difference = CompareShape(result, features.shape, "$");
        BROX_FUZZ_CHECK(difference.empty(), where + difference);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Brox::TestSupport::ExactCopy copy(data, size);
    const StreamFeatures features = Scan(copy.data(), copy.size());
    const std::string where =
        "text \"" + Printable(std::string_view(copy.data(), std::min<std::size_t>(size, 200))) +
        (size > 200 ? "...\": " : "\": ");
    Brox::FuzzSupport::CheckLeavesNothing([&] {
        const BindingResult result = Brox::PropertyFromYaml(copy.data(), copy.size());
        CheckOutcome(result, features, where);
    });
    return 0;
}
