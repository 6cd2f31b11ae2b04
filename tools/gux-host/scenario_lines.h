// The first look at a scenario file, before anything is built from it: the line of every node
// (so that every message names the file and the line), nesting depth and duplicate keys.
//
// The framework's readers (formats/) read a repeated key into one member, as their contract
// says; in a scenario a repeated key is a mistake (two `steps:` lists, two `advance:` in one
// step), so this pass refuses it with both lines. It also refuses nesting deeper than
// kScenarioMaxDepth at the node that goes too deep, before the readers run, so a file of
// 100,000 nested brackets costs no more than reading that far. YAML is walked on libyaml's
// events, JSON on RapidJSON's (with line and column computed from the byte offset).
//
// Paths: "" for the root, "/steps/2" for the third step, "/steps/2/expect/log" for a field. A
// mapping value is listed at the line of its key. Only nodes up to kLineMapDepth levels deep are
// listed (messages never point deeper); a deeper node answers with its nearest listed ancestor.
//
// Ownership: a LineMap owns its paths. Reentrant; no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Brox::GuxHost {

// Scenario files nest at most this deep (sequences and mappings open at once).
inline constexpr std::size_t kScenarioMaxDepth = 64;
// Nodes deeper than this are not listed in the line map.
inline constexpr std::size_t kLineMapDepth = 8;

class LineMap {
public:
    // Reads `text` (JSON when `json`, else YAML). On a mistake returns false with `error` set
    // to "LINE:COLUMN: problem".
    bool Read(std::string_view text, bool json, std::string& error);
    // The line of `path`, or of its nearest listed ancestor; 0 when none.
    [[nodiscard]] int Line(std::string_view path) const;

private:
    friend class StructureWalker;
    std::unordered_map<std::string, int> lines_;
};

}  // namespace Brox::GuxHost
