// Fuzz target of the YAML reader (formats/yaml_reader.h).
//
// Oracle: libyaml's event parser run over the same bytes by this target, which notes what the
// stream holds (a parse error, documents, anchors, aliases, tags on scalars, collections in
// key position, the deepest nesting before any error).
//   - A stream libyaml rejects, and one nesting deeper than kYamlMaxDepth, fail.
//   - A stream of at most one document without anchors, aliases, scalar tags or collection
//     keys, within the depth limit, succeeds.
//   - A failure holds only its message, which is one of the reader's texts (or a scalar
//     conversion's, for tagged scalars), and only one that the stream's contents allow.
//   - A success is at most kYamlMaxDepth deep and holds at most the stream's own values plus
//     kYamlAliasBudget copied by aliases.
//   - Nothing leaks; the input is read within its length (an exact-size copy).
// Slow inputs (alias expansion that does not stop within the budget) show as timeouts.
#include <yaml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/scalar_messages.h"
#include "formats/yaml_messages.h"
#include "formats/yaml_reader.h"
#include "fuzz/internal/fuzz_support.h"
#include "fuzz/internal/model_value.h"

namespace {

using Brox::BindingProperty;
using Brox::BindingResult;
using Brox::FuzzSupport::Printable;
namespace Messages = Brox::YamlMessages;

// What a stream holds, as libyaml reports it.
struct StreamFeatures {
    bool parseError = false;
    std::size_t documents = 0;
    bool anchors = false;
    bool aliases = false;
    bool scalarTags = false;
    bool collectionKey = false;
    std::size_t maxDepth = 0;
    std::size_t values = 0;  // scalars, sequences and mappings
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
    // Per open collection: whether it is a mapping and, for mappings, whether a key is next.
    std::vector<std::pair<bool, bool>> open;
    auto keyPosition = [&open] { return !open.empty() && open.back().first && open.back().second; };
    auto valueDone = [&open] {
        if (!open.empty() && open.back().first)
            open.back().second = !open.back().second;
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
            case YAML_SCALAR_EVENT:
                ++features.values;
                features.anchors |= event.data.scalar.anchor != nullptr;
                features.scalarTags |= event.data.scalar.tag != nullptr;
                valueDone();
                break;
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                ++features.values;
                const bool mapping = event.type == YAML_MAPPING_START_EVENT;
                features.anchors |= (mapping ? event.data.mapping_start.anchor
                                             : event.data.sequence_start.anchor) != nullptr;
                features.collectionKey |= keyPosition();
                open.emplace_back(mapping, true);
                if (open.size() > features.maxDepth)
                    features.maxDepth = open.size();
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                if (!open.empty())
                    open.pop_back();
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
    while (p < pattern.size() && placeholderAt(p))
        p += 2;
    return p == pattern.size();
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
        if (depth > deepest)
            deepest = depth;
        for (const BindingProperty& element : value->Elements())
            pending.emplace_back(&element, depth + 1);
        for (const auto& member : value->Members())
            pending.emplace_back(&member.second, depth + 1);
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
        const MessageRule* rule = nullptr;
        for (const MessageRule& candidate : kMessageRules) {
            if (MatchesTemplate(message, candidate.pattern)) {
                rule = &candidate;
                break;
            }
        }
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Brox::FuzzSupport::ExactCopy copy(data, size);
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
