// Fuzz target of the host simulator's scenario files (tools/gux-host/scenario.h): any bytes
// read as a scenario.
//
// Oracle:
//   - ParseScenario returns; a failure is a clear error: a message "FILE:LINE: what" (the
//     file's name, a line number from 0 to the text's line count, for a syntax error also
//     ":COLUMN", then a text), never empty; a failure of the YAML reader has no line
//     ("FILE: message").
//   - A success holds only steps of the known kinds, numbered 1, 2, ... in order, each at a
//     line within the text; a second parse of the same text gives the same steps.
//   - Nothing leaks; the input is read within its length (an exact-size copy).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/internal/fuzz_support.h"
#include "tools/gux-host/scenario.h"

namespace {

using Brox::FuzzSupport::Printable;

constexpr const char* kFile = "fuzz.yaml";

void CheckOutcome(std::string_view text, bool parsed, const Brox::GuxHost::Scenario& scenario,
                  const std::string& error, const std::string& where) {
    // At most as many lines as YAML's line breaks make: LF, CR (a CR LF pair counted twice here),
    // NEL, LS and PS.
    std::size_t lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i);
        lines += text[i] == '\n' || text[i] == '\r' || rest.rfind("\xC2\x85", 0) == 0 ||
                         rest.rfind("\xE2\x80\xA8", 0) == 0 || rest.rfind("\xE2\x80\xA9", 0) == 0
                     ? 1
                     : 0;
    }
    if (!parsed) {
        const std::string prefix = std::string(kFile) + ":";
        BROX_FUZZ_CHECK(error.rfind(prefix, 0) == 0,
                        where + "an error without the file: \"" + Printable(error) + "\"");
        std::size_t i = prefix.size();
        std::size_t line = 0;
        bool digits = false;
        while (i < error.size() && error[i] >= '0' && error[i] <= '9') {
            line = line * 10 + static_cast<std::size_t>(error[i] - '0');
            digits = true;
            ++i;
            BROX_FUZZ_CHECK(line <= lines + 1,
                            where + "an error beyond the last line: \"" + Printable(error) + "\"");
        }
        // A syntax error names the column too: "FILE:LINE:COLUMN: problem".
        if (digits && i < error.size() && error[i] == ':') {
            std::size_t j = i + 1;
            while (j < error.size() && error[j] >= '0' && error[j] <= '9') {
                ++j;
            }
            if (j > i + 1 && j < error.size() && error[j] == ':') {
                i = j;
            }
        }
        // A failure of the YAML reader itself (a tag it does not support, an alias it cannot
        // resolve) comes as "FILE: message", without a line.
        if (!digits) {
            BROX_FUZZ_CHECK(i < error.size() && error[i] == ' ' && i + 1 < error.size(),
                            where + "an error without its text: \"" + Printable(error) + "\"");
            return;
        }
        BROX_FUZZ_CHECK(i + 2 < error.size() && error[i] == ':' && error[i + 1] == ' ',
                        where + "an error without its text: \"" + Printable(error) + "\"");
        return;
    }
    BROX_FUZZ_CHECK(error.empty(), where + "success with an error \"" + Printable(error) + "\"");
    for (std::size_t s = 0; s < scenario.steps.size(); ++s) {
        const Brox::GuxHost::ScenarioStep& step = scenario.steps[s];
        BROX_FUZZ_CHECK(step.number == s + 1, where + "step " + std::to_string(s + 1) +
                                                  " numbered " + std::to_string(step.number));
        bool known = false;
        for (const char* kind : Brox::GuxHost::kStepKinds) {
            known = known || step.kind == kind;
        }
        BROX_FUZZ_CHECK(known, where + "a step of kind \"" + Printable(step.kind) + "\"");
        BROX_FUZZ_CHECK(step.line >= 0 && static_cast<std::size_t>(step.line) <= lines,
                        where + "step " + std::to_string(s + 1) + " at line " +
                            std::to_string(step.line) + " of " + std::to_string(lines));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Brox::TestSupport::ExactCopy copy(data, size);
    const std::string_view text(copy.data(), copy.size());
    const std::string where =
        "text \"" + Printable(text.substr(0, 200)) + (size > 200 ? "...\": " : "\": ");
    Brox::FuzzSupport::CheckLeavesNothing([&] {
        Brox::GuxHost::Scenario scenario;
        std::string error;
        const bool parsed = Brox::GuxHost::ParseScenario(text, kFile, scenario, error);
        CheckOutcome(text, parsed, scenario, error, where);
        if (parsed) {
            Brox::GuxHost::Scenario again;
            std::string againError;
            BROX_FUZZ_CHECK(Brox::GuxHost::ParseScenario(text, kFile, again, againError),
                            where + "a second parse failed: " + againError);
            BROX_FUZZ_CHECK(again.steps.size() == scenario.steps.size(),
                            where + "a second parse gave other steps");
            for (std::size_t s = 0; s < again.steps.size(); ++s) {
                BROX_FUZZ_CHECK(
                    again.steps[s].kind == scenario.steps[s].kind &&
                        again.steps[s].line == scenario.steps[s].line,
                    where + "a second parse gave another step " + std::to_string(s + 1));
            }
        }
    });
    return 0;
}
