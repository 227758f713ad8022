// Start, stop and live-image throughput of the whole library over the simulated heads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <benchmark/benchmark.h>

#include "Ovx4Sequencer/Ovx4SequencerApi.h"
#include "simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts messages by type and lets the benchmark wait for them.
class Counter {
  public:
    void OnMessage(unsigned int type, unsigned long, const char*) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (type < 2) {
            ++counts_[type];
        }
        changed_.notify_all();
    }
    SequencerApi::Ovx4Callback Callback() {
        return [this](unsigned int t, unsigned long l, const char* d) { OnMessage(t, l, d); };
    }
    bool WaitFor(unsigned int type, long count) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(10),
                                 [&] { return counts_[type] >= count; });
    }
    long Count(unsigned int type) {
        std::lock_guard<std::mutex> guard(mutex_);
        return counts_[type];
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long counts_[2] = {0, 0};
};

// StopOvx4 while the default head pings: from the call until every thread has ended.
void BM_StopWhilePinging(benchmark::State& state) {
    Sim().Reset();
    for (auto _ : state) {
        Counter counter;
        SequencerApi::StartOvx4(counter.Callback());
        if (!counter.WaitFor(1, 2)) {
            state.SkipWithError("no images");
            break;
        }
        const auto start = Clock::now();
        SequencerApi::StopOvx4();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    Sim().Reset();
}
BENCHMARK(BM_StopWhilePinging)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// One whole cycle: start, the head's device made on its first status packet, stop.
void BM_StartStopCycle(benchmark::State& state) {
    Sim().Reset();
    Sim().SetStatusPeriodMs(10);
    for (auto _ : state) {
        Counter counter;
        SequencerApi::StartOvx4(counter.Callback());
        if (!counter.WaitFor(0, 1)) {
            state.SkipWithError("no status");
            break;
        }
        SequencerApi::StopOvx4();
    }
    Sim().Reset();
}
BENCHMARK(BM_StartStopCycle)->Iterations(50)->Unit(benchmark::kMillisecond);

// Live images per second when the head answers every ping configuration at once: the cost of
// reassembly, image building and delivery on the library's side.
void BM_LiveImageThroughput(benchmark::State& state) {
    Sim().Reset();
    Sim().SetFloodMode(1, true);
    Counter counter;
    SequencerApi::StartOvx4(counter.Callback());
    if (!counter.WaitFor(1, 2)) {
        state.SkipWithError("no images");
    }
    const long before = counter.Count(1);
    const auto start = Clock::now();
    for (auto _ : state) {
        counter.WaitFor(1, counter.Count(1) + 1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["images_per_s"] = static_cast<double>(counter.Count(1) - before) / seconds;
    SequencerApi::StopOvx4();
    Sim().Reset();
}
BENCHMARK(BM_LiveImageThroughput)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
