#include "formats/yaml_reader.h"

#include <yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/binding_result.h"
#include "binding/scalar_conversion.h"
#include "core/formatting/format.h"
#include "formats/yaml_messages.h"

namespace Brox {
namespace {

constexpr char kStrTag[] = "tag:yaml.org,2002:str";
constexpr char kIntTag[] = "tag:yaml.org,2002:int";
constexpr char kFloatTag[] = "tag:yaml.org,2002:float";
constexpr char kBoolTag[] = "tag:yaml.org,2002:bool";

// The path and type names of typed scalars in messages.
constexpr char kTypedPath[] = "yaml";
constexpr char kSignedTypeName[] = "int64_t";
constexpr char kUnsignedTypeName[] = "uint64_t";
constexpr char kDoubleTypeName[] = "double";

constexpr std::string_view kNullWords[] = {"", "~", "null", "Null", "NULL"};
constexpr std::string_view kTrueWords[] = {"true", "True", "TRUE", "y",  "Y", "yes",
                                           "Yes",  "YES",  "on",   "On", "ON"};
constexpr std::string_view kFalseWords[] = {"false", "False", "FALSE", "n",   "N",  "no",
                                            "No",    "NO",    "off",   "Off", "OFF"};

template <std::size_t N>
bool IsOneOf(std::string_view text, const std::string_view (&words)[N]) noexcept {
    for (std::string_view word : words) {
        if (text == word) {
            return true;
        }
    }
    return false;
}

// 2^63 and 2^64: whole doubles from here on (or below -2^63) have no 64-bit integer.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) noexcept {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The base of a text that is only an optional sign and digits (10), or a sign, "0x" and hex
// digits (16); 0 for any other text.
int IntegerBase(std::string_view text) noexcept {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    int base = 10;
    if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    if (at == text.size()) {
        return 0;
    }
    for (; at < text.size(); ++at) {
        if (base == 10 ? !IsDigit(text[at]) : !IsHexDigit(text[at])) {
            return 0;
        }
    }
    return base;
}

// An untagged plain or block scalar that reads as a number. `text` is NUL-terminated at its
// length (libyaml's values are).
bool TypeNumber(const char* text, std::size_t length, BindingProperty& target) {
    const int base = IntegerBase(std::string_view(text, length));
    if (base != 0) {
        // Exactly, where the value fits 64 bits; beyond that through the double below.
        char* end = nullptr;
        errno = 0;
        if (text[0] == '-') {
            const long long number = std::strtoll(text, &end, base);
            if (errno != ERANGE && end == text + length) {
                if (number < 0) {
                    target.SetSigned(number);
                } else {
                    target.SetUnsigned(0);  // "-0"
                }
                return true;
            }
        } else {
            const unsigned long long number = std::strtoull(text, &end, base);
            if (errno != ERANGE && end == text + length) {
                target.SetUnsigned(number);
                return true;
            }
        }
    }
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    if (end != text + length || std::isinf(number)) {
        return false;
    }
    double whole = 0.0;
    if (std::isnan(number) || std::modf(number, &whole) != 0.0) {
        target.SetFloat(number);
    } else if (number >= 0.0 && number < kTwoPow64) {
        target.SetUnsigned(static_cast<std::uint64_t>(number));
    } else if (number < 0.0 && number >= -kTwoPow63) {
        target.SetSigned(static_cast<std::int64_t>(number));
    } else {
        target.SetFloat(number);  // a whole number beyond 64 bits
    }
    return true;
}

// One step of a path from the root: a member name (an entry of the tree being read) or an
// element index.
struct PathStep {
    bool isIndex = false;
    std::size_t index = 0;
    const BindingStringEntry* name = nullptr;
};

// Recorded paths share their prefixes: each node is one step and names its parent (-1: the
// root). A node exists only for levels an anchor was recorded under; it holds a reference on
// its name (the member may go while the anchor stays).
struct PathNode {
    std::int64_t parent;
    PathStep step;
};

// One level of the path stack: its step (borrowing the name of the open member) and, once an
// anchor needed it, its node.
struct PathLevel {
    PathStep step;
    std::int64_t node = -1;
};

struct Anchor {
    bool isKeyText = false;
    const BindingStringEntry* keyText = nullptr;  // key text anchors: a reference held
    std::int64_t node = -1;  // value anchors: the node of the value's path (-1: the root)
    std::size_t depth = 0;   // value anchors: the length of that path
    bool open = false;       // an open container carries this anchor
};

// Owns libyaml's parser and the current event, and deletes them however the call ends.
class Parser {
public:
    Parser(const char* text, std::size_t length) {
        std::memset(&parser_, 0, sizeof parser_);
        std::memset(&event_, 0, sizeof event_);
        initialized_ = yaml_parser_initialize(&parser_) != 0;
        if (initialized_) {
            yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
            yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text),
                                         length);
        }
    }
    ~Parser() {
        yaml_event_delete(&event_);
        if (initialized_) {
            yaml_parser_delete(&parser_);
        }
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool Initialized() const noexcept { return initialized_; }

    // Deletes the previous event and parses the next; false when libyaml reports an error.
    bool Next() {
        yaml_event_delete(&event_);
        return yaml_parser_parse(&parser_, &event_) != 0;
    }
    const yaml_event_t& Event() const noexcept { return event_; }
    const yaml_parser_t& State() const noexcept { return parser_; }

private:
    yaml_parser_t parser_;
    yaml_event_t event_;
    bool initialized_ = false;
};

class YamlBuilder {
public:
    explicit YamlBuilder(BindingResult& result) : result_(result) {
        stack_.push_back({&result_.Value(), nullptr});
    }
    // Gives back the references on names that the builder holds (the result's heap outlives
    // the builder and is never exchanged while reading).
    ~YamlBuilder() {
        BindingPropertyHeap* heap = result_.Value().Heap();
        if (heap == nullptr) {
            return;
        }
        heap->ReleaseString(pendingKey_);
        for (const PathNode& node : nodes_) {
            heap->ReleaseString(node.step.name);
        }
        for (const auto& [name, anchor] : anchors_) {
            heap->ReleaseString(anchor.keyText);
        }
    }
    YamlBuilder(const YamlBuilder&) = delete;
    YamlBuilder& operator=(const YamlBuilder&) = delete;

    // Handles one event; false when reading is over (stream end or a failure).
    bool Handle(const yaml_event_t& event) {
        switch (event.type) {
            case YAML_STREAM_END_EVENT:
                return false;
            case YAML_NO_EVENT:
            case YAML_STREAM_START_EVENT:
            case YAML_DOCUMENT_END_EVENT:
                return true;
            case YAML_DOCUMENT_START_EVENT:
                if (documentStarted_) {
                    result_.SetError(YamlMessages::kMultiDocument);
                    return false;
                }
                documentStarted_ = true;
                return true;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                EndContainer();
                return true;
            case YAML_SCALAR_EVENT:
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT:
            case YAML_ALIAS_EVENT:
                return Node(event);
        }
        return true;
    }

private:
    struct Open {
        BindingProperty* value;
        Anchor* anchor;  // the anchor this container carries, or null
    };

    // ---- positions ----------------------------------------------------------------------

    static std::size_t Line(const yaml_event_t& event) { return event.start_mark.line + 1; }
    static std::size_t Column(const yaml_event_t& event) { return event.start_mark.column + 1; }

    bool Fail(std::string message) {
        result_.SetError(message);
        return false;
    }

    // ---- the container and path stacks --------------------------------------------------

    void Push(BindingProperty& value, PathStep step) {
        stack_.push_back({&value, nullptr});
        path_.push_back({step, -1});
    }

    // The heap of the tree being read: it exists once a mapping is open, which every name
    // needs.
    BindingPropertyHeap& Heap() noexcept { return *result_.Value().Heap(); }

    // The pending member name's entry (a reference held), or null.
    void SetPendingKey(const BindingStringEntry* entry) noexcept {
        Heap().ReleaseString(pendingKey_);
        pendingKey_ = entry;
    }
    // Takes the pending name's member of the structure `value`; the member's node then holds
    // the name, which the returned step borrows.
    BindingProperty& TakePendingMember(BindingProperty& value, PathStep& step) {
        const BindingStringEntry* name = pendingKey_;
        BindingProperty& member = value.MemberNamed(BindingMemberName{name});
        pendingKey_ = nullptr;
        step = {false, 0, name};
        Heap().ReleaseString(name);
        return member;
    }

    void Pop() {
        if (stack_.size() > 1) {
            stack_.pop_back();
            path_.pop_back();
            if (materialized_ > path_.size()) {
                materialized_ = path_.size();
            }
        }
    }

    void EndContainer() {
        Open& top = stack_.back();
        if (top.value->Kind() == BindingPropertyKind::Structure && pendingKey_ != nullptr) {
            // A key without a value (libyaml gives the empty scalar, so this is defensive).
            PathStep step;
            TakePendingMember(*top.value, step);
        }
        if (top.anchor != nullptr) {
            top.anchor->open = false;
            top.anchor = nullptr;
        }
        Pop();
    }

    // The node of the current path (-1 for the root), creating the nodes it lacks.
    std::int64_t CurrentNode() {
        for (; materialized_ < path_.size(); ++materialized_) {
            const std::int64_t parent = materialized_ == 0 ? -1 : path_[materialized_ - 1].node;
            nodes_.push_back({parent, path_[materialized_].step});
            Heap().AddReference(path_[materialized_].step.name);
            path_[materialized_].node = static_cast<std::int64_t>(nodes_.size()) - 1;
        }
        return path_.empty() ? -1 : path_.back().node;
    }

    // ---- anchors ------------------------------------------------------------------------

    // Records an anchor: key text (`keyText` not null, an entry of the tree on which the
    // anchor takes a reference) or the current position. Null when the name is taken (the
    // result then holds the message).
    Anchor* Record(const yaml_event_t& event, const char* name, const BindingStringEntry* keyText) {
        auto [entry, inserted] = anchors_.try_emplace(name);
        if (!inserted) {
            Fail(Format(YamlMessages::kDuplicateAnchor, name, Line(event), Column(event)));
            return nullptr;
        }
        Anchor& anchor = entry->second;
        if (keyText != nullptr) {
            anchor.isKeyText = true;
            Heap().AddReference(keyText);
            anchor.keyText = keyText;
        } else {
            anchor.node = CurrentNode();
            anchor.depth = path_.size();
        }
        return &anchor;
    }

    // The value at an anchor's recorded path, or null when a budget ran out on the way (the
    // steps count as values, their names as text).
    const BindingProperty* Resolve(const Anchor& anchor) {
        steps_.clear();
        std::size_t nameBytes = 0;
        for (std::int64_t node = anchor.node; node >= 0; node = nodes_[node].parent) {
            steps_.push_back(&nodes_[node].step);
            if (!nodes_[node].step.isIndex) {
                nameBytes += nodes_[node].step.name->Size();
            }
        }
        if (!Charge(steps_.size()) || !ChargeText(nameBytes)) {
            return nullptr;
        }
        const BindingProperty* value = &result_.Value();
        for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
            value = (*step)->isIndex ? &value->ElementAt((*step)->index)
                                     : &value->FindMemberNamed(BindingMemberName{(*step)->name});
        }
        return value;
    }

    bool Charge(std::size_t cost) noexcept {
        if (cost > kYamlAliasBudget - aliasCost_) {
            aliasCost_ = kYamlAliasBudget;
            return false;
        }
        aliasCost_ += cost;
        return true;
    }
    bool ChargeText(std::size_t bytes) noexcept {
        if (bytes > kYamlAliasTextBudget - aliasText_) {
            aliasText_ = kYamlAliasTextBudget;
            return false;
        }
        aliasText_ += bytes;
        return true;
    }

    // Counts the values of `source` against the value budget and the bytes of its strings and
    // member names against the text budget, and finds its height (0 for a scalar, 1 for a
    // collection of scalars). False when a budget ran out (TextBudgetSpent() tells which).
    bool Measure(const BindingProperty& source, std::size_t& height) {
        height = 0;
        walk_.clear();
        walk_.push_back({&source, 0});
        while (!walk_.empty()) {
            const auto [value, depth] = walk_.back();
            walk_.pop_back();
            if (!Charge(1)) {
                return false;
            }
            if (depth > height) {
                height = depth;
            }
            if (value->Kind() == BindingPropertyKind::String) {
                if (!ChargeText(value->Size())) {
                    return false;
                }
            } else if (value->Kind() == BindingPropertyKind::Collection) {
                for (const BindingProperty& element : value->Elements()) {
                    walk_.push_back({&element, depth + 1});
                }
                if (value->Size() == 0 && depth + 1 > height) {
                    height = depth + 1;
                }
            } else if (value->Kind() == BindingPropertyKind::Structure) {
                for (const auto& member : value->Members()) {
                    if (!ChargeText(member.first.entry->Size())) {
                        return false;
                    }
                    walk_.push_back({&member.second, depth + 1});
                }
                if (value->Size() == 0 && depth + 1 > height) {
                    height = depth + 1;
                }
            }
        }
        return true;
    }
    bool TextBudgetSpent() const noexcept { return aliasText_ == kYamlAliasTextBudget; }

    // The failure of an alias that a budget refused.
    bool FailBudget(const yaml_event_t& event, const char* name) {
        if (TextBudgetSpent()) {
            return Fail(Format(YamlMessages::kAliasTextBudgetExceeded, name, kYamlAliasTextBudget,
                               Line(event), Column(event)));
        }
        return Fail(Format(YamlMessages::kAliasBudgetExceeded, name, kYamlAliasBudget, Line(event),
                           Column(event)));
    }

    // ---- events with a target -----------------------------------------------------------

    bool Node(const yaml_event_t& event) {
        // The target: a new element of an open sequence, the member a pending key names, or
        // the top value itself (in a mapping that is the key position).
        BindingProperty* const top = stack_.back().value;
        BindingProperty* target = top;
        bool keyPosition = false;
        if (top->Kind() == BindingPropertyKind::Collection) {
            const std::size_t index = top->Size();
            target = &top->AppendElement();
            Push(*target, {true, index, {}});
        } else if (top->Kind() == BindingPropertyKind::Structure && pendingKey_ != nullptr) {
            PathStep step;
            target = &TakePendingMember(*top, step);
            Push(*target, step);
        } else {
            keyPosition = top->Kind() == BindingPropertyKind::Structure;
        }

        switch (event.type) {
            case YAML_SCALAR_EVENT:
                return keyPosition ? Key(event) : Scalar(event, *target);
            case YAML_SEQUENCE_START_EVENT:
                if (keyPosition) {
                    return Fail(
                        Format(YamlMessages::kUnexpectedSequence, Line(event), Column(event)));
                }
                return StartContainer(event, *target, event.data.sequence_start.anchor, true);
            case YAML_MAPPING_START_EVENT:
                if (keyPosition) {
                    return Fail(
                        Format(YamlMessages::kUnexpectedMapping, Line(event), Column(event)));
                }
                return StartContainer(event, *target, event.data.mapping_start.anchor, false);
            case YAML_ALIAS_EVENT:
                return Alias(event, *target, keyPosition);
            default:
                return true;
        }
    }

    bool Key(const yaml_event_t& event) {
        const auto& scalar = event.data.scalar;
        const char* tag = reinterpret_cast<const char*>(scalar.tag);
        if (tag != nullptr && std::strcmp(tag, kStrTag) != 0) {
            return Fail(Format(YamlMessages::kInvalidMappingKey, Line(event), Column(event)));
        }
        const char* text = reinterpret_cast<const char*>(scalar.value);
        // The name is interned once; the member, the path and any alias of it take references.
        SetPendingKey(Heap().Intern(std::string_view(text, scalar.length)));
        if (scalar.anchor != nullptr &&
            Record(event, reinterpret_cast<const char*>(scalar.anchor), pendingKey_) == nullptr) {
            return false;
        }
        return true;
    }

    // A scalar tagged !!int or !!float, read by the text conversions as a string input would
    // be (a leading "-" makes an integer signed). A text that does not convert fails the result
    // with the conversion's message, which also clears the tree `target` lay in: then nothing
    // is stored and the answer is false, which ends the read.
    bool TaggedNumber(const char* text, std::size_t length, bool floating,
                      BindingProperty& target) {
        if (floating) {
            const double number =
                FloatingFromText(result_, text, length, kTypedPath, -kDoubleMaximum, kDoubleMaximum,
                                 kDoubleTypeName);
            return result_.IfSucceeded([&] {
                target.SetFloat(number);
                return true;
            });
        }
        if (length > 0 && text[0] == '-') {
            const std::int64_t number = SignedFromText(
                result_, text, length, kTypedPath, std::numeric_limits<std::int64_t>::min(),
                std::numeric_limits<std::int64_t>::max(), kSignedTypeName);
            return result_.IfSucceeded([&] {
                target.SetSigned(number);
                return true;
            });
        }
        const std::uint64_t number =
            UnsignedFromText(result_, text, length, kTypedPath,
                             std::numeric_limits<std::uint64_t>::max(), kUnsignedTypeName);
        return result_.IfSucceeded([&] {
            target.SetUnsigned(number);
            return true;
        });
    }

    bool Scalar(const yaml_event_t& event, BindingProperty& target) {
        const auto& scalar = event.data.scalar;
        const char* text = reinterpret_cast<const char*>(scalar.value);
        const std::size_t length = scalar.length;
        const std::string_view view(text, length);
        const char* tag = reinterpret_cast<const char*>(scalar.tag);
        if (tag != nullptr) {
            if (std::strcmp(tag, kStrTag) == 0) {
                target.SetString(view);
            } else if (std::strcmp(tag, kIntTag) == 0 || std::strcmp(tag, kFloatTag) == 0) {
                if (!TaggedNumber(text, length, std::strcmp(tag, kFloatTag) == 0, target)) {
                    return false;
                }
            } else if (std::strcmp(tag, kBoolTag) == 0) {
                if (IsOneOf(view, kTrueWords)) {
                    target.SetBool(true);
                } else if (IsOneOf(view, kFalseWords)) {
                    target.SetBool(false);
                }
            } else {
                return Fail(Format(YamlMessages::kUnsupportedTag, tag));
            }
        } else if (scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
                   scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) {
            target.SetString(view);
        } else if (IsOneOf(view, kNullWords)) {
            // Empty: a new element or member stays empty, a repeated key keeps its value.
        } else if (TypeNumber(text, length, target)) {
        } else if (IsOneOf(view, kTrueWords)) {
            target.SetBool(true);
        } else if (IsOneOf(view, kFalseWords)) {
            target.SetBool(false);
        } else {
            target.SetString(view);
        }
        if (scalar.anchor != nullptr &&
            Record(event, reinterpret_cast<const char*>(scalar.anchor), nullptr) == nullptr) {
            return false;
        }
        Pop();
        return true;
    }

    bool StartContainer(const yaml_event_t& event, BindingProperty& target,
                        const yaml_char_t* anchorName, bool sequence) {
        // The container about to open sits at the current path's length + 1.
        if (path_.size() + 1 > kYamlMaxDepth) {
            return Fail(
                Format(YamlMessages::kNestingTooDeep, kYamlMaxDepth, Line(event), Column(event)));
        }
        if (sequence) {
            target.MakeCollection();
        } else {
            target.MakeStructure();
        }
        // The target is the top of the stack: pushed above as an element or member, or the
        // root. It stays there until its end event.
        if (anchorName != nullptr) {
            Anchor* anchor = Record(event, reinterpret_cast<const char*>(anchorName), nullptr);
            if (anchor == nullptr) {
                return false;
            }
            anchor->open = true;
            stack_.back().anchor = anchor;
        }
        return true;
    }

    bool Alias(const yaml_event_t& event, BindingProperty& target, bool keyPosition) {
        const char* name = reinterpret_cast<const char*>(event.data.alias.anchor);
        const auto found = anchors_.find(name);
        if (found != anchors_.end() && found->second.open) {
            return Fail(Format(YamlMessages::kCyclicAlias, name, Line(event), Column(event)));
        }
        if (found == anchors_.end()) {
            return Fail(Format(YamlMessages::kUndefinedAlias, name, Line(event), Column(event)));
        }
        const Anchor& anchor = found->second;
        if (!Charge(1)) {
            return FailBudget(event, name);
        }

        // Names and strings of the tree are taken by reference: an alias costs no hashing or
        // copying of its text, only its place in the text budget.
        if (anchor.isKeyText) {
            if (!ChargeText(anchor.keyText->Size())) {
                return FailBudget(event, name);
            }
            if (keyPosition) {
                Heap().AddReference(anchor.keyText);
                SetPendingKey(anchor.keyText);
                return true;
            }
            target.SetString(BindingMemberName{anchor.keyText});
            Pop();
            return true;
        }

        const BindingProperty* source = Resolve(anchor);
        if (source == nullptr) {
            return FailBudget(event, name);
        }
        if (keyPosition) {
            if (source->Kind() != BindingPropertyKind::String) {
                return Fail(Format(YamlMessages::kInvalidMappingKey, Line(event), Column(event)));
            }
            if (!ChargeText(source->Size())) {
                return FailBudget(event, name);
            }
            const BindingStringEntry* entry = source->GetStringEntry();
            Heap().AddReference(entry);
            SetPendingKey(entry);
            return true;
        }
        // The value at the anchor's depth on the current path is an open container (or the
        // target itself): an alias of an enclosing value is a cycle, whatever anchors a
        // repeated key left behind.
        const std::size_t targetLevel = stack_.size() - 1;
        if (anchor.depth < targetLevel && stack_[anchor.depth].value == source) {
            return Fail(Format(YamlMessages::kCyclicAlias, name, Line(event), Column(event)));
        }
        if (source != &target) {
            std::size_t height = 0;
            if (!Measure(*source, height)) {
                return FailBudget(event, name);
            }
            if (path_.size() + height > kYamlMaxDepth) {
                return Fail(Format(YamlMessages::kNestingTooDeep, kYamlMaxDepth, Line(event),
                                   Column(event)));
            }
            // Copy assignment copies first and releases the old contents afterwards, so the
            // source may lie inside the target (a repeated key).
            target = *source;
        }
        Pop();
        return true;
    }

    BindingResult& result_;
    std::vector<Open> stack_;
    std::vector<PathLevel> path_;
    std::size_t materialized_ = 0;  // leading levels of path_ that have a node
    std::vector<PathNode> nodes_;
    std::unordered_map<std::string, Anchor> anchors_;
    const BindingStringEntry* pendingKey_ = nullptr;  // the pending member name, a reference
    bool documentStarted_ = false;
    std::size_t aliasCost_ = 0;
    std::size_t aliasText_ = 0;
    // Scratch space of Resolve and Measure, kept between aliases.
    std::vector<const PathStep*> steps_;
    std::vector<std::pair<const BindingProperty*, std::size_t>> walk_;
};

}  // namespace

BindingResult PropertyFromYaml(const char* text, std::size_t length) {
    BindingResult result;
    if (text == nullptr) {
        text = "";
        length = 0;
    }
    Parser parser(text, length);
    // libyaml running out of memory is memory exhaustion like any other, not a fault of the
    // text: std::bad_alloc, as when the tree cannot grow.
    if (!parser.Initialized()) {
        throw std::bad_alloc();
    }
    YamlBuilder builder(result);
    bool parsed = true;
    while ((parsed = parser.Next()) && builder.Handle(parser.Event())) {
    }
    if (!parsed && result.Succeeded()) {
        const yaml_parser_t& state = parser.State();
        if (state.error == YAML_MEMORY_ERROR) {
            throw std::bad_alloc();
        }
        const char* problem =
            state.problem != nullptr ? state.problem : YamlMessages::kParserNoProblemText;
        result.SetError(Format(YamlMessages::kParserError, problem, state.problem_mark.line,
                               state.problem_mark.column));
    }
    return result;
}

}  // namespace Brox
