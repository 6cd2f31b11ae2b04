/*
 * Plays a scenario, captures its timeline as text, and either stores that text as the golden file
 * or compares it with the stored one. RunAgainstGolden drives this: PlayToText supplies the
 * timeline, and GoldenDiff returns an empty string for a match or the unified diff. For the diff,
 * EditScript aligns the two sides by the form GoldenForm gives each line, while the hunks print
 * the lines as they were. The script's entries refer to lines by index, so they are of use only
 * beside the two line lists they were made from.
 */
#include "tools/gux-host/golden.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace Brox::GuxHost {
namespace {

bool IsMemoryLine(std::string_view line) {
    if (line.find("\"type\":\"memory\"") != std::string_view::npos) {
        return true;
    }
    // Text: the time, two spaces, the kind column.
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') {
        ++i;
    }
    const std::size_t start = i;
    while (i < line.size() &&
           (std::isdigit(static_cast<unsigned char>(line[i])) != 0 || line[i] == '.')) {
        ++i;
    }
    return i > start && line.substr(i).starts_with("  memory ");
}

enum class Edit { Same, Removed, Added };

// The index of the side an entry does not belong to is set to 0 and means nothing: check `edit`
// before using either.
struct EditLine {
    Edit edit;
    std::size_t golden;  // index of the golden line (Same, Removed)
    std::size_t run;     // index of the run's line (Same, Added)
};

// The edit script turning `a` into `b`, compared by form.
std::vector<EditLine> EditScript(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
    // The forms are made once per line, since the table below may compare each of them many times.
    std::vector<std::string> fa(a.size()), fb(b.size());
    std::transform(a.begin(), a.end(), fa.begin(),
                   [](const std::string& l) { return GoldenForm(l); });
    std::transform(b.begin(), b.end(), fb.begin(),
                   [](const std::string& l) { return GoldenForm(l); });
    std::size_t prefix = 0;
    while (prefix < fa.size() && prefix < fb.size() && fa[prefix] == fb[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // Both bounds leave out the prefix, so no line is matched twice. With golden "x", "x" and run
    // "x", the prefix takes the run's only line and the suffix stays 0; otherwise `m` below would
    // wrap.
    while (suffix < fa.size() - prefix && suffix < fb.size() - prefix &&
           fa[fa.size() - 1 - suffix] == fb[fb.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::size_t n = fa.size() - prefix - suffix;
    const std::size_t m = fb.size() - prefix - suffix;

    std::vector<EditLine> script;
    for (std::size_t i = 0; i < prefix; ++i) {
        script.push_back({Edit::Same, i, i});
    }
    // The extra row and column stand for an empty rest and stay 0. A middle of 4095 by 4095 lines
    // needs 4096 * 4096 cells, exactly the limit, and still gets a table. With one side empty no
    // table is needed, and the plain loops below list the other side.
    if (n > 0 && m > 0 && (n + 1) * (m + 1) <= kMaxDiffCells) {
        // lcs[i][j]: the longest common subsequence of the middles from i and j on.
        std::vector<std::size_t> lcs((n + 1) * (m + 1), 0);
        const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
            return lcs[i * (m + 1) + j];
        };
        // Filled from the end, because each cell needs its neighbours at i + 1 and j + 1. The test
        // `i-- > 0` lets the unsigned index reach 0 without wrapping.
        for (std::size_t i = n; i-- > 0;) {
            for (std::size_t j = m; j-- > 0;) {
                at(i, j) = fa[prefix + i] == fb[prefix + j] ? at(i + 1, j + 1) + 1
                                                            : std::max(at(i + 1, j), at(i, j + 1));
            }
        }
        std::size_t i = 0, j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && fa[prefix + i] == fb[prefix + j]) {
                script.push_back({Edit::Same, prefix + i, prefix + j});
                ++i;
                // `j == m` is tested first because at(i, j + 1) would then lie outside the row. A
                // tie goes to the removal: for golden "x" against run "y" both cells are 0, so
                // "-x" comes before "+y". When the golden side is used up, the loop condition
                // ensures a run line is left to add.
                ++j;
            } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
                // Removed lines before added ones, as diff -u shows them.
                script.push_back({Edit::Removed, prefix + i, 0});
                ++i;
            } else {
                script.push_back({Edit::Added, 0, prefix + j});
                ++j;
            }
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            script.push_back({Edit::Removed, prefix + i, 0});
        }
        for (std::size_t j = 0; j < m; ++j) {
            script.push_back({Edit::Added, 0, prefix + j});
        }
    }
    for (std::size_t k = 0; k < suffix; ++k) {
        script.push_back({Edit::Same, fa.size() - suffix + k, fb.size() - suffix + k});
    }
    return script;
}

// "a,b" of a hunk header: the first line (1-based; the line before when the range is empty)
// and the count.
std::string Range(std::size_t first, std::size_t count) {
    // `first` is 0-based: 4 with a count of 3 gives "5,3", and with a count of 0 gives "4,0".
    return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

}  // namespace

// Empty lines are kept, but a final "\n" does not open another one: "a\r\n\nb" gives "a", "" and
// "b", and "a\n" gives just "a".
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        // A last line without an end still counts. The loop must stop here, as `end + 1` would
        // wrap to 0 and remove nothing.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string GoldenForm(std::string_view line) {
    if (!IsMemoryLine(line)) {
        return std::string(line);
    }
    std::string form;
    bool inDigits = false;
    // Just the first digit of a run adds an "N", so "1234" and "7" agree. Other characters stay,
    // spaces and points included: "12.5" becomes "N.N" and differs from "12".
    for (const char c : line) {
        const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (digit && !inDigits) {
            form += 'N';
        } else if (!digit) {
            form += c;
        }
        inDigits = digit;
    }
    return form;
}

std::string GoldenDiff(std::string_view golden, std::string_view run, const std::string& goldenName,
                       const std::string& runName) {
    const std::vector<std::string> a = SplitLines(golden);
    const std::vector<std::string> b = SplitLines(run);
    const std::vector<EditLine> script = EditScript(a, b);
    // Also true for an empty script, so two empty timelines match.
    if (std::all_of(script.begin(), script.end(),
                    [](const EditLine& line) { return line.edit == Edit::Same; })) {
        return "";
    }

    std::string diff = "--- " + goldenName + "\n+++ " + runName + "\n";
    std::size_t k = 0;
    while (k < script.size()) {
        if (script[k].edit == Edit::Same) {
            ++k;
            continue;
        }
        // A hunk: from kDiffContext lines before this change to kDiffContext lines after the
        // last change that is no more than twice the context away from the one before it.
        const std::size_t begin = k >= kDiffContext ? k - kDiffContext : 0;
        std::size_t end = k;
        std::size_t sameRun = 0;
        // `end` stays one past the last change found. Up to six equal lines between two changes
        // keep them in one hunk; the seventh ends the search. With changes at 10 and 18 the first
        // hunk ends before 14 and the next begins at 15, so hunks never overlap.
        for (std::size_t e = k; e < script.size(); ++e) {
            if (script[e].edit != Edit::Same) {
                end = e + 1;
                sameRun = 0;
            } else if (++sameRun > 2 * kDiffContext) {
                break;
            }
        }
        end = std::min(script.size(), end + kDiffContext);
        std::size_t goldenFirst = 0, goldenCount = 0, runFirst = 0, runCount = 0;
        bool goldenSet = false, runSet = false;
        std::string body;
        for (std::size_t e = begin; e < end; ++e) {
            const EditLine& line = script[e];
            // Equal lines count on both sides, a removed line only for the golden side and an
            // added one only for the run. The first line seen of each side gives its start in the
            // header.
            if (line.edit != Edit::Added) {
                if (!goldenSet) {
                    goldenFirst = line.golden;
                    goldenSet = true;
                }
                ++goldenCount;
            }
            if (line.edit != Edit::Removed) {
                if (!runSet) {
                    runFirst = line.run;
                    runSet = true;
                }
                ++runCount;
            }
            switch (line.edit) {
                case Edit::Same:
                    // Equal in form only: a memory line in the context shows this run's figures.
                    body += " " + b[line.run] + "\n";
                    break;
                case Edit::Removed:
                    body += "-" + a[line.golden] + "\n";
                    break;
                case Edit::Added:
                    body += "+" + b[line.run] + "\n";
                    break;
            }
        }
        // An empty side starts after the lines of that side before the hunk.
        if (!goldenSet) {
            // An empty golden file against two lines gives "@@ -0,0 +1,2 @@".
            goldenFirst = std::count_if(script.begin(), script.begin() + static_cast<long>(begin),
                                        [](const EditLine& l) { return l.edit != Edit::Added; });
        }
        if (!runSet) {
            runFirst = std::count_if(script.begin(), script.begin() + static_cast<long>(begin),
                                     [](const EditLine& l) { return l.edit != Edit::Removed; });
        }
        diff += "@@ -" + Range(goldenFirst, goldenCount) + " +" + Range(runFirst, runCount) +
                " @@\n" + body;
        // What follows the last change up to `end` is context already printed, so the search goes
        // on behind it.
        k = end;
    }
    return diff;
}

bool PlayToText(const Scenario& scenario, const RunOptions& options, RunResult& result,
                std::string& timeline, std::string& error) {
    // The file is removed when it is closed, so nothing is left to clean up.
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        error = "no temporary file for the timeline";
        return false;
    }
    // Works on a copy, so the caller's options keep their own output.
    RunOptions toFile = options;
    toFile.out = file;
    // A failed scenario still makes this function return true; its outcome is in
    // `result.exitStatus`.
    result = RunScenario(scenario, toFile);
    // The stream must be flushed and repositioned between writing and reading.
    std::fflush(file);
    std::rewind(file);
    timeline.clear();
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        timeline.append(buffer, n);
    }
    std::fclose(file);
    return true;
}

int RunAgainstGolden(const Scenario& scenario, const RunOptions& options,
                     const std::string& goldenPath, bool update) {
    RunResult result;
    std::string timeline;
    std::string error;
    if (!PlayToText(scenario, options, result, timeline, error)) {
        std::fprintf(stderr, "gux-host: %s\n", error.c_str());
        return kExitUsage;
    }
    const auto report = [&result] {
        for (const std::string& message : result.messages) {
            std::fprintf(stderr, "gux-host: %s\n", message.c_str());
        }
    };
    // The plugin did not load (or the run could not be played): nothing to compare.
    if (result.exitStatus != kExitOk && result.exitStatus != kExitFailed) {
        // Messages go out here too, since this return skips the report at the end.
        report();
        return result.exitStatus;
    }
    const std::vector<std::string> lines = SplitLines(timeline);
    // Starts from the scenario's own status, so a failed scenario is still reported as failed when
    // its timeline matches or is written.
    int status = result.exitStatus;
    if (update) {
        // Binary mode keeps "\n" from becoming "\r\n" on Windows.
        std::ofstream out(goldenPath, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines) {
            out << line << '\n';
        }
        // Closing writes out what is still buffered, so the check after it also catches a failure
        // of that last write.
        out.close();
        if (!out) {
            std::fprintf(stderr, "gux-host: cannot write the golden timeline %s\n",
                         goldenPath.c_str());
            return kExitUsage;
        }
        std::printf("wrote the golden timeline %s (%zu lines)\n", goldenPath.c_str(), lines.size());
    } else {
        std::ifstream in(goldenPath, std::ios::binary);
        if (!in) {
            std::fprintf(stderr,
                         "gux-host: cannot read the golden timeline %s (--update-golden writes "
                         "it)\n",
                         goldenPath.c_str());
            return kExitUsage;
        }
        std::ostringstream golden;
        golden << in.rdbuf();
        const std::string diff = GoldenDiff(golden.str(), timeline, goldenPath,
                                            scenario.name.empty() ? scenario.file : scenario.name);
        if (diff.empty()) {
            std::printf("the timeline matches the golden timeline %s (%zu lines)\n",
                        goldenPath.c_str(), lines.size());
        } else {
            std::printf("the timeline differs from the golden timeline (- golden, + this run):\n%s",
                        diff.c_str());
            // A mismatch fails the run even if the scenario itself passed.
            status = kExitFailed;
        }
    }
    report();
    return status;
}

}  // namespace Brox::GuxHost
