/*
 * Reads YAML or JSON text for its structure alone, filling a map from node paths to lines and
 * refusing repeated keys and nesting that goes too deep. LineMap::Read picks the parser; ReadYaml
 * and ReadJson turn its events into Start and End calls on one StructureWalker, which keeps a
 * stack of the open containers and builds each path from it. A Start that returns false ends the
 * parse. LineMap::Line then answers lookups from what was gathered.
 */
#include "tools/gux-host/scenario_lines.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <yaml.h>

#include <string>
#include <vector>

namespace Brox::GuxHost {

// Walks the nodes of a document in order, whichever parser reports them.
class StructureWalker {
public:
    enum class Node { Scalar, Sequence, Mapping };

    explicit StructureWalker(LineMap& map) : map_(map) {}

    // A node at `line`/`column` (1-based); `text` is a scalar's text (it names a key). False
    // with Error() set on a duplicate key or a node nested too deep.
    bool Start(Node node, int line, int column, std::string_view text) {
        // Inside a mapping, nodes alternate between key and value, and expectKey says which comes
        // next, so callers need not tell them apart. Key() clears it; the value's own Start sets
        // it again.
        if (!stack_.empty() && stack_.back().mapping && stack_.back().expectKey) {
            return Key(node, line, column, text);
        }
        std::string path;
        if (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.mapping) {
                path = top.path + "/" + top.key;
                top.expectKey = true;
            } else {
                // The index moves on for every element whatever its type, so the third element of
                // /steps becomes /steps/2.
                path = top.path + "/" + std::to_string(top.index++);
            }
        }
        // The stack size equals the number of segments in the path: a node with 8 containers open
        // is still listed, one with 9 is not. Anything inside an unlisted container stays unlisted
        // too.
        const bool listed =
            stack_.empty() || (stack_.back().listed && stack_.size() <= kLineMapDepth);
        if (listed) {
            // emplace leaves an existing entry alone. Key() has already listed a mapping's value
            // at the key's line, and that line must win when the value itself starts further down.
            map_.lines_.emplace(path, line);
        }
        if (node == Node::Scalar) {
            return true;
        }
        return Open(node == Node::Mapping, line, column, std::move(path), listed);
    }

    // The parent's expectKey or index was moved on when this container started, so closing it only
    // drops its frame.
    void End() {
        if (!stack_.empty()) {
            stack_.pop_back();
        }
    }

    [[nodiscard]] const std::string& Error() const noexcept { return error_; }

private:
    // One open container. `path` is the container's own path and the prefix for its children;
    // `key` and `keys` serve mappings, `index` serves sequences.
    struct Frame {
        bool mapping = false;
        bool listed = true;
        bool expectKey = true;
        std::size_t index = 0;
        std::string key;
        std::string path;
        std::unordered_map<std::string, int> keys;  // key -> its line
    };

    // Takes a node in key position. Keys are compared by text and only within their own mapping,
    // so two steps may both have an `expect`.
    bool Key(Node node, int line, int column, std::string_view text) {
        Frame& top = stack_.back();
        top.expectKey = false;
        // The "?" stands in for the key's text, so that the value after it still has a path to
        // build on.
        if (node != Node::Scalar) {
            // A complex key (the readers refuse it): walked for its depth, not listed.
            top.key = "?";
            return Open(node == Node::Mapping, line, column, top.path + "/?", false);
        }
        top.key = std::string(text);
        const auto [first, added] = top.keys.emplace(top.key, line);
        if (!added) {
            error_ = Where(line, column) + "duplicate key '" + top.key + "' (first on line " +
                     std::to_string(first->second) + ")";
            return false;
        }
        if (top.listed && stack_.size() <= kLineMapDepth) {
            map_.lines_.emplace(top.path + "/" + top.key, line);
        }
        return true;
    }

    bool Open(bool mapping, int line, int column, std::string path, bool listed) {
        // Counts the container about to open: with 63 open the 64th is accepted, with 64 open the
        // next one is refused before a frame is pushed.
        if (stack_.size() + 1 > kScenarioMaxDepth) {
            error_ = Where(line, column) + "nesting deeper than " +
                     std::to_string(kScenarioMaxDepth) + " levels";
            return false;
        }
        Frame frame;
        frame.mapping = mapping;
        frame.listed = listed;
        frame.path = std::move(path);
        stack_.push_back(std::move(frame));
        return true;
    }

    static std::string Where(int line, int column) {
        return std::to_string(line) + ":" + std::to_string(column) + ": ";
    }

    LineMap& map_;
    std::vector<Frame> stack_;
    std::string error_;
};

namespace {

// Pulls events one at a time until the end of the stream or the first mistake, whether libyaml or
// the walker finds it. Both exits from the loop reach yaml_parser_delete.
bool ReadYaml(std::string_view text, StructureWalker& walker, std::string& error) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) {
        error = "1:1: the YAML parser could not start";
        return false;
    }
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    bool ok = true;
    for (bool done = false; ok && !done;) {
        yaml_event_t event;
        // libyaml counts lines and columns from 0, messages from 1. A failed parse yields no
        // event, so leaving the loop here skips no yaml_event_delete.
        if (!yaml_parser_parse(&parser, &event)) {
            error = std::to_string(parser.problem_mark.line + 1) + ":" +
                    std::to_string(parser.problem_mark.column + 1) + ": " +
                    (parser.problem != nullptr ? parser.problem : "malformed YAML");
            if (parser.context != nullptr) {
                error += std::string(" ") + parser.context;
            }
            ok = false;
            break;
        }
        const int line = static_cast<int>(event.start_mark.line) + 1;
        const int column = static_cast<int>(event.start_mark.column) + 1;
        switch (event.type) {
            case YAML_SCALAR_EVENT:
                ok = walker.Start(
                    StructureWalker::Node::Scalar, line, column,
                    std::string_view(reinterpret_cast<const char*>(event.data.scalar.value),
                                     event.data.scalar.length));
                break;
            case YAML_ALIAS_EVENT:
                // An alias counts as one scalar and is not expanded, so the nodes behind its
                // anchor are walked only once, where they are written.
                ok = walker.Start(
                    StructureWalker::Node::Scalar, line, column,
                    "*" + std::string(reinterpret_cast<const char*>(event.data.alias.anchor)));
                break;
            case YAML_SEQUENCE_START_EVENT:
                ok = walker.Start(StructureWalker::Node::Sequence, line, column, {});
                break;
            case YAML_MAPPING_START_EVENT:
                ok = walker.Start(StructureWalker::Node::Mapping, line, column, {});
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                walker.End();
                break;
            case YAML_STREAM_END_EVENT:
                done = true;
                break;
            default:
                break;
        }
        // The event owns the scalar's text; the walker has copied what it keeps by now.
        yaml_event_delete(&event);
        if (!ok && error.empty()) {
            error = walker.Error();
        }
    }
    yaml_parser_delete(&parser);
    return ok;
}

// Lines and columns of byte offsets, for offsets that only grow.
class OffsetLines {
public:
    explicit OffsetLines(std::string_view text) : text_(text) {}
    void At(std::size_t offset, int& line, int& column) {
        for (; scanned_ < offset && scanned_ < text_.size(); ++scanned_) {
            if (text_[scanned_] == '\n') {
                ++line_;
                lineStart_ = scanned_ + 1;
            }
        }
        line = line_;
        column = static_cast<int>(offset - lineStart_) + 1;
    }

private:
    std::string_view text_;
    std::size_t scanned_ = 0;
    std::size_t lineStart_ = 0;
    int line_ = 1;
};

// RapidJSON's events into the walker. The iterative parser reports each token with the stream
// standing at its first character.
class JsonEvents : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonEvents> {
public:
    JsonEvents(StructureWalker& walker, rapidjson::StringStream& stream, OffsetLines& lines)
        : walker_(walker), stream_(stream), lines_(lines) {}

    // BaseReaderHandler sends null, booleans and numbers here. Their text is not needed, as a JSON
    // key arrives through Key().
    bool Default() { return Node(StructureWalker::Node::Scalar, {}); }
    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        return Node(StructureWalker::Node::Scalar, std::string_view(text, length));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        return Node(StructureWalker::Node::Scalar, std::string_view(text, length));
    }
    bool StartObject() { return Node(StructureWalker::Node::Mapping, {}); }
    bool StartArray() { return Node(StructureWalker::Node::Sequence, {}); }
    bool EndObject(rapidjson::SizeType /*members*/) {
        walker_.End();
        return true;
    }
    bool EndArray(rapidjson::SizeType /*elements*/) {
        walker_.End();
        return true;
    }

private:
    // Takes the position from the stream, so the stream must be the very one the reader is
    // parsing.
    bool Node(StructureWalker::Node node, std::string_view text) {
        int line = 0, column = 0;
        lines_.At(stream_.Tell(), line, column);
        return walker_.Start(node, line, column, text);
    }

    StructureWalker& walker_;
    rapidjson::StringStream& stream_;
    OffsetLines& lines_;
};

bool ReadJson(std::string_view text, StructureWalker& walker, std::string& error) {
    // The text ends at its first NUL, as for the framework's JSON reader.
    const std::string copy(text);
    rapidjson::StringStream stream(copy.c_str());
    OffsetLines lines(copy);
    JsonEvents events(walker, stream, lines);
    rapidjson::Reader reader;
    // The iterative parser keeps its state on the heap, so nested brackets do not use up the call
    // stack.
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag>(stream, events);
    if (!result.IsError()) {
        return true;
    }
    // A handler that returns false ends the parse with this code, so the mistake is the walker's
    // and its message already has the position.
    if (result.Code() == rapidjson::kParseErrorTermination) {
        error = walker.Error();
        return false;
    }
    int line = 0, column = 0;
    // A fresh scan from the start, because `lines` can only move forward and may already stand
    // past the error's offset.
    OffsetLines at(copy);
    at.At(result.Offset(), line, column);
    error = std::to_string(line) + ":" + std::to_string(column) + ": " +
            rapidjson::GetParseError_En(result.Code());
    return false;
}

}  // namespace

// Starts from an empty map, so one LineMap can be reused. After a failure the map still holds the
// nodes met before the mistake.
bool LineMap::Read(std::string_view text, bool json, std::string& error) {
    lines_.clear();
    StructureWalker walker(*this);
    return json ? ReadJson(text, walker, error) : ReadYaml(text, walker, error);
}

// Cuts the last segment off until a listed path is found: if "/steps/2/expect/log" is not listed,
// "/steps/2/expect" is tried, then "/steps/2". The root "" comes last, so 0 means that no node was
// read at all.
int LineMap::Line(std::string_view path) const {
    std::string current(path);
    for (;;) {
        auto found = lines_.find(current);
        if (found != lines_.end()) {
            return found->second;
        }
        if (current.empty()) {
            return 0;
        }
        const std::size_t slash = current.rfind('/');
        current.resize(slash == std::string::npos ? 0 : slash);
    }
}

}  // namespace Brox::GuxHost
