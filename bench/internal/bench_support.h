// What every benchmark program in bench/ shares: running the registered benchmarks with the
// default flags of these programs, collecting the median of each benchmark from the run, and
// printing the target lines the programs end with.
//
// A program registers its benchmarks, then:
//
//   const Brox::Bench::Medians medians = Brox::Bench::RunBenchmarks(argc, argv);
//   Brox::Bench::PrintRatio("literal_get", medians.Median("BM_Minimal") /
//                                              medians.Median("BM_EndToEnd"), "0.33");
//
// prints `ratio literal_get: 0.78 (target >= 0.33)`. Medians are keyed by the benchmark's run
// name without its "/repeats:N" part ("BM_Name", "BM_Cells/size:16/shuffled:0", "json/large/x")
// and are in the benchmark's own time unit; a benchmark that did not run (filtered out on the
// command line) has no median and reads as NaN.
//
// The Medians object owns its copy of the figures. Everything here runs on the program's main
// thread, once per program.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Brox::Bench {

// The median of each benchmark of one run.
class Medians {
public:
    void Set(std::string name, double median) { medians_[std::move(name)] = median; }

    // NaN when the benchmark did not run.
    double Median(const std::string& name) const {
        const auto found = medians_.find(name);
        return found == medians_.end() ? NAN : found->second;
    }

private:
    std::map<std::string, double> medians_;
};

// The console output of the library, collecting the median aggregates on the way.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_.Set(KeyOf(run), run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const Medians& Collected() const { return medians_; }

private:
    // A benchmark that sets its own repetitions carries them in its name; the key leaves them
    // out, so it does not change when the repetitions do.
    static std::string KeyOf(const Run& run) {
        std::string name = run.run_name.str();
        const std::size_t repeats = name.find("/repeats:");
        if (repeats != std::string::npos) {
            name.erase(repeats);
        }
        return name;
    }

    Medians medians_;
};

// The flags a program runs with unless its command line sets them itself.
struct RunDefaults {
    // Medians need repetitions.
    int repetitions = 5;
    // Seconds per repetition, as the library's flag reads it; empty keeps the library's own.
    std::string_view minTime = "0.1";
};

namespace internal {

// Whether `argument` sets `flag` ("--flag" or "--flag=value").
inline bool SetsFlag(std::string_view argument, std::string_view flag) {
    return argument.substr(0, flag.size()) == flag &&
           (argument.size() == flag.size() || argument[flag.size()] == '=');
}

}  // namespace internal

// Runs the registered benchmarks with `defaults` for the flags the command line leaves unset
// (repetitions, aggregates only, minimum time), printing the library's console table, and
// returns the medians of the run.
inline Medians RunBenchmarks(int argc, char** argv, const RunDefaults& defaults = {}) {
    std::vector<std::string> added;
    const auto addUnlessGiven = [&](std::string_view flag, const std::string& value) {
        for (int i = 1; i < argc; ++i) {
            if (internal::SetsFlag(argv[i], flag)) {
                return;
            }
        }
        added.push_back(std::string(flag) + "=" + value);
    };
    addUnlessGiven("--benchmark_repetitions", std::to_string(defaults.repetitions));
    addUnlessGiven("--benchmark_report_aggregates_only", "true");
    if (!defaults.minTime.empty()) {
        addUnlessGiven("--benchmark_min_time", std::string(defaults.minTime));
    }

    std::vector<char*> arguments(argv, argv + argc);
    for (std::string& flag : added) {
        arguments.insert(arguments.begin() + 1, flag.data());
    }
    arguments.push_back(nullptr);
    int count = static_cast<int>(arguments.size()) - 1;
    benchmark::Initialize(&count, arguments.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.Collected();
}

// Prints one target line, `ratio NAME: X.XX (target >= Y)`, with the target as written.
inline void PrintRatio(std::string_view name, double value, std::string_view target) {
    std::printf("ratio %.*s: %.2f (target >= %.*s)\n", static_cast<int>(name.size()), name.data(),
                value, static_cast<int>(target.size()), target.data());
}

}  // namespace Brox::Bench
