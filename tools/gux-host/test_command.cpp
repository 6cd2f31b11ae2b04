/*
 * Plays scenario files one after another and reports how they came out, on the console and
 * optionally as JUnit XML. RunTests expands the given paths into a file list, hands the files to
 * TestOne in turn, prints each verdict at once and keeps it for the closing count and the report.
 * A verdict that did not pass has to carry at least one failure text, because the console line and
 * JunitXml both take the first one without checking. A plugin that does not load ends the whole
 * run instead of counting as a failed scenario.
 */
#include "tools/gux-host/test_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tools/gux-host/golden.h"
#include "tools/gux-host/scenario.h"

namespace Brox::GuxHost {
namespace {

constexpr const char* kGoldenExtension = ".timeline";
constexpr const char* kDefaultFolder = "scenarios";

// The comparison is exact and case-sensitive, so "a.yml" and "a.YAML" are passed over when a
// folder is listed.
bool IsScenarioFile(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".yaml" || extension == ".json";
}

// The scenario files of the paths, or false with `error` set.
bool CollectScenarios(const std::vector<std::string>& paths, std::vector<std::string>& files,
                      std::string& error) {
    for (const std::string& path : paths) {
        std::error_code code;
        // The overload with an error code reports a missing path as "not a directory" instead of
        // throwing, so such a path falls through to the last branch.
        if (std::filesystem::is_directory(path, code)) {
            std::vector<std::string> found;
            for (const auto& entry : std::filesystem::directory_iterator(path, code)) {
                if (entry.is_regular_file(code) && IsScenarioFile(entry.path())) {
                    found.push_back(entry.path().generic_string());
                }
            }
            if (code) {
                error = "cannot read the folder " + path + ": " + code.message();
                return false;
            }
            // Directory iteration has no specified order. Sorting within the folder makes runs
            // repeatable, while the order of the given paths themselves is kept.
            std::sort(found.begin(), found.end());
            // A folder without scenarios is an error, so a mistyped folder cannot pass as a run
            // with zero failures.
            if (found.empty()) {
                error = "no scenario files (*.yaml, *.json) in " + path;
                return false;
            }
            files.insert(files.end(), found.begin(), found.end());
        } else if (std::filesystem::exists(path, code)) {
            // A file named directly is taken whatever its extension. Nothing removes duplicates: a
            // file named both by itself and through its folder is played twice.
            files.push_back(path);
        } else {
            error = "no such file or folder: " + path;
            return false;
        }
    }
    return true;
}

bool ReadFile(const std::string& path, std::string& text) {
    // Binary mode keeps line endings as they are stored, so the golden text reaches the comparison
    // unconverted.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    // Streaming an empty file sets the failbit of `content`, but its string is still "", so an
    // empty file counts as read.
    content << in.rdbuf();
    text = content.str();
    return true;
}

// The last `count` lines of `text`.
std::string Tail(const std::string& text, std::size_t count) {
    const std::vector<std::string> lines = SplitLines(text);
    // The test comes before the subtraction because the sizes are unsigned: 5 lines with a count
    // of 20 would wrap around. With 30 lines and a count of 20, `first` is 10 and the tail begins
    // with the 11th line.
    const std::size_t first = lines.size() > count ? lines.size() - count : 0;
    std::string tail;
    for (std::size_t i = first; i < lines.size(); ++i) {
        tail += lines[i] + "\n";
    }
    return tail;
}

// Plays one scenario file; false when the plugin does not load (`loadError` set).
bool TestOne(const std::string& file, const TestOptions& options, ScenarioVerdict& verdict,
             std::string& loadError) {
    verdict.file = file;
    Scenario scenario;
    std::string error;
    // A scenario that cannot be loaded is a failed verdict, not a reason to stop, hence the return
    // of true. `passed` keeps its default of false, and the timeline stays empty.
    if (!LoadScenario(file, scenario, error)) {
        verdict.failures.push_back(error);
        return true;
    }
    RunResult result;
    if (!PlayToText(scenario, options.run, result, verdict.timeline, error)) {
        verdict.failures.push_back(error);
        return true;
    }
    if (result.exitStatus != kExitOk && result.exitStatus != kExitFailed) {
        // The plugin did not load, or the run could not be played at all.
        loadError =
            result.messages.empty() ? "the scenario could not be played" : result.messages.front();
        verdict.failures.push_back(loadError);
        return false;
    }
    verdict.expectations = result.expectations;
    verdict.failures = result.messages;
    // `passed` is derived from the failure list below, so a failed run without messages needs an
    // entry here; otherwise it would count as passed.
    if (!result.ok && verdict.failures.empty()) {
        verdict.failures.push_back("the scenario failed (its timeline shows where)");
    }
    if (!options.skipGolden) {
        std::filesystem::path golden(file);
        golden.replace_extension(kGoldenExtension);
        std::string expected;
        // Without a readable golden file beside the scenario there is no comparison, and the run's
        // own result decides.
        if (ReadFile(golden.string(), expected)) {
            verdict.goldenDiff =
                GoldenDiff(expected, verdict.timeline, golden.generic_string(), file);
            if (!verdict.goldenDiff.empty()) {
                verdict.failures.push_back("the timeline differs from the golden timeline " +
                                           golden.generic_string());
            }
        }
    }
    verdict.passed = verdict.failures.empty();
    return true;
}

// Appends the UTF-8 encoding of U+FFFD.
void AppendReplacement(std::string& out) {
    out += "\xEF\xBF\xBD";
}

// The length of the well-formed UTF-8 sequence at `text[i]`, or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would encode a character that fits in two bytes. The
        // bound for 0xF0 does the same for three bytes, and the one for 0xF4 stops at U+10FFFF.
        if (lead == 0xE0) {
            low = 0xA0;
        }
        if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        }
        if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut short at the end of the
    // text is refused without reading past it.
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    // U+FFFE and U+FFFF are no XML characters.
    if (length == 3 && lead == 0xEF && byte(i + 1) == 0xBF && byte(i + 2) >= 0xBE) {
        return 0;
    }
    return length;
}

}  // namespace

std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\t':
            case '\n':
            case '\r':
                out += c;
                break;
            default: {
                const std::size_t length = Utf8Length(text, i);
                // Control characters are valid one-byte UTF-8 and get length 1, so they need their
                // own test.
                if (length == 0 || static_cast<unsigned char>(c) < 0x20) {
                    AppendReplacement(out);
                    // Skips one byte, not a whole sequence: the surrogate ED A0 80 becomes three
                    // replacements, since A0 and 80 cannot lead a sequence either. The `continue`
                    // goes to the while loop and bypasses the increment below the switch.
                    ++i;
                    continue;
                }
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
        }
        ++i;
    }
    return out;
}

std::string JunitXml(const std::vector<ScenarioVerdict>& verdicts) {
    const auto failed = static_cast<std::size_t>(std::count_if(
        verdicts.begin(), verdicts.end(), [](const ScenarioVerdict& v) { return !v.passed; }));
    // Both elements show the same counts because a single suite holds all the test cases.
    const std::string counts = " tests=\"" + std::to_string(verdicts.size()) + "\" failures=\"" +
                               std::to_string(failed) + "\" errors=\"0\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"gux-host test\"" + counts + ">\n";
    xml += "  <testsuite name=\"scenarios\"" + counts + ">\n";
    for (const ScenarioVerdict& verdict : verdicts) {
        const std::filesystem::path path(verdict.file);
        std::string folder = path.parent_path().generic_string();
        // A bare file name such as "x.yaml" has no parent path, and its class name becomes ".".
        if (folder.empty()) {
            folder = ".";
        }
        xml += "    <testcase classname=\"" + XmlEscape(folder) + "\" name=\"" +
               XmlEscape(path.filename().string()) + "\" file=\"" + XmlEscape(verdict.file) + "\"";
        if (verdict.passed) {
            xml += "/>\n";
            continue;
        }
        std::string text;
        for (const std::string& failure : verdict.failures) {
            text += failure + "\n";
        }
        if (!verdict.goldenDiff.empty()) {
            text += "\n" + verdict.goldenDiff;
        }
        if (!verdict.timeline.empty()) {
            text += "\nThe timeline's last lines:\n" + Tail(verdict.timeline, kTimelineTail);
        }
        // The attribute takes the text up to the first line break; without one, find returns npos
        // and substr yields the whole text.
        const std::string& first = verdict.failures.front();
        xml += ">\n      <failure message=\"" + XmlEscape(first.substr(0, first.find('\n'))) +
               "\">" + XmlEscape(text) + "</failure>\n    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

int RunTests(const TestOptions& options) {
    std::vector<std::string> paths = options.paths;
    if (paths.empty()) {
        paths.push_back(kDefaultFolder);
    }
    std::vector<std::string> files;
    std::string error;
    if (!CollectScenarios(paths, files, error)) {
        std::fprintf(stderr, "gux-host: %s\n", error.c_str());
        return kExitUsage;
    }
    std::vector<ScenarioVerdict> verdicts;
    std::string loadError;
    for (const std::string& file : files) {
        ScenarioVerdict verdict;
        // Returning here skips the closing count and the JUnit file, even if earlier scenarios
        // already have their lines.
        if (!TestOne(file, options, verdict, loadError)) {
            std::fprintf(stderr, "gux-host: %s\n", loadError.c_str());
            return kExitUsage;
        }
        if (verdict.passed) {
            std::printf("ok    %s (%d expectations)\n", file.c_str(), verdict.expectations);
        } else {
            std::printf("FAIL  %s: %s\n", file.c_str(), verdict.failures.front().c_str());
            for (std::size_t i = 1; i < verdict.failures.size(); ++i) {
                std::printf("      %s\n", verdict.failures[i].c_str());
            }
            if (!verdict.goldenDiff.empty()) {
                std::printf("%s", verdict.goldenDiff.c_str());
            }
        }
        // Flushed per scenario so that progress shows while the next one plays, even when the
        // output goes to a pipe.
        std::fflush(stdout);
        verdicts.push_back(std::move(verdict));
    }
    const auto failed = static_cast<std::size_t>(std::count_if(
        verdicts.begin(), verdicts.end(), [](const ScenarioVerdict& v) { return !v.passed; }));
    std::printf("%zu passed, %zu failed\n", verdicts.size() - failed, failed);
    if (!options.junitFile.empty()) {
        std::ofstream out(options.junitFile, std::ios::binary | std::ios::trunc);
        out << JunitXml(verdicts);
        // Closing writes out what is still buffered, so the check after it catches a late write
        // error as well as a failed open.
        out.close();
        if (!out) {
            std::fprintf(stderr, "gux-host: cannot write the JUnit file %s\n",
                         options.junitFile.c_str());
            return kExitUsage;
        }
    }
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace Brox::GuxHost
