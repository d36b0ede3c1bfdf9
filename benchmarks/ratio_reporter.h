/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Prints, after the usual table, each benchmark's time as a ratio against its
// baseline from the same run, so that results compare across noisy machines.
#ifndef KELVARO_BENCHMARKS_RATIO_REPORTER_H_
#define KELVARO_BENCHMARKS_RATIO_REPORTER_H_

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kelvaro_bench {

struct Ratio {
    std::string numerator;    // benchmark name
    std::string denominator;  // benchmark name
    std::string target;       // e.g. "<= 1.05", or empty
};

// Adds a ratio to print at the end of the run.
void AddRatio(const Ratio& ratio);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

  private:
    // Median (or, without repetitions, the single) real time per benchmark.
    std::map<std::string, double> times_;
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> medians_;
};

}  // namespace kelvaro_bench

#endif  // KELVARO_BENCHMARKS_RATIO_REPORTER_H_
