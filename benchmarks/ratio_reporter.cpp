/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "ratio_reporter.h"

#include <stdio.h>

#include <algorithm>

namespace kelvaro_bench {
namespace {

// Built on first use, because AddRatio is called from static initializers in other source files,
// whose order relative to this one is not fixed.
std::vector<Ratio>& ratios() {
    static std::vector<Ratio> all;
    return all;
}

}  // namespace

void AddRatio(const Ratio& ratio) {
    ratios().push_back(ratio);
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) {
            continue;
        }
        // Times are keyed by the bare function name, without suffixes such as the repetition
        // count, so that they match the names given to AddRatio.
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
            medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
        } else if (run.run_type == Run::RT_Iteration) {
            samples_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    for (auto& [name, samples] : samples_) {
        std::sort(samples.begin(), samples.end());
        // Takes the upper middle: index 5 of 10 sorted samples, index 0 of a single one. An entry
        // exists only once a sample was pushed, so the index is valid.
        times_[name] = samples[samples.size() / 2];
    }
    // Runs second so that the library's own median replaces the one worked out from samples when
    // both exist.
    for (const auto& [name, median] : medians_) {
        times_[name] = median;
    }
    printf("\n%-44s %-28s %8s  %s\n", "ratio (median real time)", "against", "value", "target");
    for (const Ratio& r : ratios()) {
        auto num = times_.find(r.numerator);
        auto den = times_.find(r.denominator);
        // A side is missing when its benchmark was filtered out or failed.
        if (num == times_.end() || den == times_.end() || den->second <= 0) {
            continue;
        }
        printf("%-44s %-28s %8.3f  %s\n", r.numerator.c_str(), r.denominator.c_str(),
               num->second / den->second, r.target.c_str());
    }
}

}  // namespace kelvaro_bench

// Ratios need both sides measured under the same conditions: by default each
// benchmark is repeated and the repetitions of all of them are interleaved.
// Flags given on the command line come later and win.
int main(int argc, char** argv) {
    std::vector<char*> args = {argv[0]};
    char repetitions[] = "--benchmark_repetitions=10";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    char min_time[] = "--benchmark_min_time=0.1";
    args.insert(args.end(), {repetitions, interleave, aggregates, min_time});
    args.insert(args.end(), argv + 1, argv + argc);
    // Counted before the terminating null is added, since argc excludes it. argv then points into
    // args, which must not grow again.
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever remains beyond the program name is an
    // error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    kelvaro_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
