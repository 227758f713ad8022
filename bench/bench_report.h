// Shared by the benchmark programs: keeps the median of every repeated benchmark and prints the
// performance targets as table rows ("TARGET | ..."), each figure beside its peer from the same
// run, which scripts/bench collects into bench/results.md.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace benchreport {

// Repetitions and warm-up used by every benchmark that takes part in a target: medians of 15
// runs after a warm-up, each run short enough that a whole program stays within a minute.
// Use as BENCHMARK(fn)->Apply(benchreport::Repeated).
inline void Repeated(benchmark::internal::Benchmark* b) {
    b->Repetitions(15)->ReportAggregatesOnly(true)->MinWarmUpTime(0.2)->MinTime(0.05)->Unit(
        benchmark::kMicrosecond);
}

// Median figures of one benchmark: its counters (bytes_per_second and the user counters) and
// its real time per iteration in seconds.
struct Medians {
    std::map<std::string, double> counters;
    double seconds = 0.0;
    double Counter(const std::string& name) const {
        auto it = counters.find(name);
        return it != counters.end() ? it->second : 0.0;
    }
};

class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) {
                continue;
            }
            Medians& m = medians[Key(run)];
            for (const auto& [name, counter] : run.counters) {
                m.counters[name] = counter.value;
            }
            m.seconds = run.GetAdjustedRealTime() / TimeUnitMultiplier(run.time_unit);
        }
    }
    // The benchmark's function name, with its arguments when it has any ("BM_Write/4").
    static std::string Key(const Run& run) {
        return run.run_name.args.empty() ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
    }
    const Medians& Of(const std::string& name) { return medians[name]; }

    std::map<std::string, Medians> medians;

  private:
    static double TimeUnitMultiplier(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond:
                return 1.0;
            case benchmark::kMillisecond:
                return 1e3;
            case benchmark::kMicrosecond:
                return 1e6;
            case benchmark::kNanosecond:
            default:
                return 1e9;
        }
    }
};

// One target: a figure and its peer, their ratio and whether the ratio reaches `goal` (at
// least goal when `atLeast`, at most goal otherwise). A figure of 0 means it was not measured.
inline void Target(const char* id, const std::string& what, const std::string& figureText,
                   double figure, const std::string& peerText, double peer, double goal,
                   bool atLeast = true) {
    const bool measured = figure > 0 && peer > 0;
    const double ratio = measured ? figure / peer : 0.0;
    const bool met = measured && (atLeast ? ratio >= goal : ratio <= goal);
    std::printf("TARGET | %s | %s | %s | %s | %.2f | %s %.2f | %s |\n", id, what.c_str(),
                figureText.c_str(), peerText.c_str(), ratio, atLeast ? ">=" : "<=", goal,
                !measured ? "not measured"
                : met     ? "met"
                          : "NOT met");
}

// A figure with a fixed bound instead of a peer (latencies, counts).
inline void Bound(const char* id, const std::string& what, const std::string& figureText,
                  double figure, const std::string& boundText, double bound, bool measured) {
    const bool met = measured && figure <= bound;
    std::printf("TARGET | %s | %s | %s | %s | - | <= %s | %s |\n", id, what.c_str(),
                figureText.c_str(), boundText.c_str(), boundText.c_str(),
                !measured ? "not measured"
                : met     ? "met"
                          : "NOT met");
}

// Median and range of a figure over its repetitions.
struct Spread {
    double median = 0.0;
    double min = 0.0;
    double max = 0.0;
    std::size_t count = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
    Spread s;
    s.count = values.size();
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    s.min = values.front();
    s.max = values.back();
    return s;
}

// Ratios of two figures taken in the same repetitions, one per repetition.
inline std::vector<double> Ratios(const std::vector<double>& figure,
                                  const std::vector<double>& peer) {
    std::vector<double> r;
    for (std::size_t i = 0; i < figure.size() && i < peer.size(); ++i) {
        if (peer[i] > 0) {
            r.push_back(figure[i] / peer[i]);
        }
    }
    return r;
}

// "3187 MB/s (3010..3250)": a rate's median and range.
inline std::string RateSpread(const Spread& s) {
    char text[96];
    std::snprintf(text, sizeof text, "%.0f MB/s (%.0f..%.0f)", s.median / 1e6, s.min / 1e6,
                  s.max / 1e6);
    return text;
}

// A target whose ratio is taken per repetition: the row shows the ratio's median with its range
// and the number of repetitions, and is met when the median reaches the goal. A goal of 0 makes
// a row that is only reported.
inline void TargetSpread(const char* id, const std::string& what, const std::string& figureText,
                         const std::string& peerText, const std::vector<double>& ratios,
                         double goal, bool atLeast = true) {
    const Spread r = SpreadOf(ratios);
    const bool measured = r.count > 0;
    const bool met = measured && (atLeast ? r.median >= goal : r.median <= goal);
    char goalText[32];
    std::snprintf(goalText, sizeof goalText, "%s %.2f", atLeast ? ">=" : "<=", goal);
    std::printf("TARGET | %s | %s | %s | %s | %.2f (%.2f..%.2f, n=%zu) | %s | %s |\n", id,
                what.c_str(), figureText.c_str(), peerText.c_str(), r.median, r.min, r.max, r.count,
                goal > 0 ? goalText : "-",
                !measured   ? "not measured"
                : goal <= 0 ? "reported"
                : met       ? "met"
                            : "NOT met");
}

// scripts/bench --quick: fewer and shorter repetitions, for a look rather than a figure.
inline bool Quick() {
    const char* quick = std::getenv("OVX4_BENCH_QUICK");
    return quick != nullptr && quick[0] == '1';
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline std::string Rate(double bytesPerSecond) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f MB/s", bytesPerSecond / 1e6);
    return text;
}

inline std::string Named(const std::string& name, const std::string& figure) {
    return name + " " + figure;
}

}  // namespace benchreport
