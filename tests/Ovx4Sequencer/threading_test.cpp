/*
 * Pins down the behaviour of an event, a thread base class, a queue and a moving average. The
 * event tests read its count as the whole state: positive for stored signals, negative while a
 * thread sleeps, zero for neither. Where a signal or interruption must arrive during a sleep, the
 * test first spins until the count is negative. The thread test ends a subclass's Run() in several
 * ways and compares the completion event and the printed line. Upper time limits are wide, so they
 * catch hangs and not slow machines.
 */
#include "Ovx4Sequencer/Threading.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/thread/exceptions.hpp>

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds, so 99.9 ms reads as 99.
long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Spins (yielding) until the event has a sleeper, i.e. its count went below zero.
bool WaitForSleeper(const Event& event) {
    // The limit turns a sleeper that never arrives into a false result that the caller can assert
    // on, in place of an endless spin.
    const auto start = Clock::now();
    while (event.Count() >= 0) {
        if (ElapsedMs(start) > 10000) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(EventTest, TimesOutWithoutSignalAndLeavesCountAtZero) {
    Event event;
    const auto start = Clock::now();
    EXPECT_FALSE(event.WaitForEvent(100));
    const long elapsed = ElapsedMs(start);
    // One below the requested 100, which leaves room for the truncation in ElapsedMs.
    EXPECT_GE(elapsed, 99);
    EXPECT_LT(elapsed, 10000);
    // A wait that gives up must undo its own decrement. Left at -1, the count would claim a
    // sleeper that is no longer there.
    EXPECT_EQ(event.Count(), 0);
}

TEST(EventTest, StoredSignalsAreConsumedOneWaitEach) {
    Event event;
    event.SignalEvent();
    event.SignalEvent();
    EXPECT_EQ(event.Count(), 2);
    const auto start = Clock::now();
    // Each successful wait takes one signal, so the count goes 2, 1, 0 and the third wait below
    // has nothing left to take.
    EXPECT_TRUE(event.WaitForEvent(10000));
    EXPECT_TRUE(event.WaitForEvent(10000));
    EXPECT_LT(ElapsedMs(start), 5000);  // neither slept out its deadline
    EXPECT_EQ(event.Count(), 0);
    EXPECT_FALSE(event.WaitForEvent(20));
}

TEST(EventTest, SignalDuringSleepWakesSleeper) {
    Event event;
    // Starts at -1 so that a wait that never finished differs from a timeout (0) and a signal (1).
    std::atomic<int> result{-1};
    std::thread sleeper([&] { result = event.WaitForEvent(10000) ? 1 : 0; });
    ASSERT_TRUE(WaitForSleeper(event));
    EXPECT_EQ(event.Count(), -1);
    const auto start = Clock::now();
    event.SignalEvent();
    sleeper.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_LT(ElapsedMs(start), 5000);
    EXPECT_EQ(event.Count(), 0);
}

// Two signals given during one sleep are both consumed by it. Whether the second lands before
// the sleeper has woken depends on scheduling, so the case is tried until it has happened (for up
// to 10 s): a count that is not reset at wake-up would leave 1 behind every time.
TEST(EventTest, SecondSignalDuringSameSleepIsAbsorbed) {
    bool absorbed = false;
    const auto start = Clock::now();
    while (!absorbed && ElapsedMs(start) < 10000) {
        // A fresh event for each attempt, because an attempt that misses the overlap leaves a
        // stored signal behind.
        Event event;
        std::atomic<int> result{-1};
        std::thread sleeper([&] { result = event.WaitForEvent(10000) ? 1 : 0; });
        ASSERT_TRUE(WaitForSleeper(event));
        event.SignalEvent();
        event.SignalEvent();
        sleeper.join();
        ASSERT_EQ(result.load(), 1);
        const int32_t left = event.Count();
        ASSERT_TRUE(left == 0 || left == 1) << left;  // 1: the sleeper woke between the two
        if (left == 0) {
            absorbed = true;
            // The absorbed signal must not satisfy a later wait either, so this one has to time
            // out.
            EXPECT_FALSE(event.WaitForEvent(20));
        }
    }
    EXPECT_TRUE(absorbed);
}

TEST(EventTest, InterruptionEndsSleepAndResetsCount) {
    Event event;
    std::atomic<bool> interrupted{false};
    // This has to be a boost::thread, since std::thread offers no interrupt().
    boost::thread sleeper([&] {
        try {
            event.WaitForEvent(60000);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    // Interrupting before the sleep would not show that the negative count of a real sleeper is
    // put back.
    ASSERT_TRUE(WaitForSleeper(event));
    sleeper.interrupt();
    sleeper.join();
    EXPECT_TRUE(interrupted.load());
    EXPECT_EQ(event.Count(), 0);
    // The event stays usable after an interruption: the signal is stored as 1 and a wait with no
    // time to sleep still gets it.
    event.SignalEvent();
    EXPECT_TRUE(event.WaitForEvent(0));
}

// Runs one of several ways of ending Run().
class EndingThread : public Thread {
  public:
    enum Ending { kReturn, kWaitForInterrupt, kResourceError, kRuntimeError, kUnknown };
    explicit EndingThread(Ending ending) : Thread("ending"), ending_(ending) {}
    // Covers a test that returns early on a failed assertion. The thread uses started_ and
    // blocker_, so it must be joined before those members are destroyed. After a normal join,
    // joinable() is false and nothing happens here.
    ~EndingThread() override {
        if (thread_.joinable()) {
            thread_.interrupt();
            thread_.join();
        }
    }
    void Start() { StartThread(); }
    void InterruptAndJoin() {
        thread_.interrupt();
        thread_.join();
    }
    void Join() { thread_.join(); }
    Event& Started() { return started_; }

    void Run() override {
        // Signalled before the switch, so every ending is known to come from inside Run().
        started_.SignalEvent();
        switch (ending_) {
            case kReturn:
                return;
            case kWaitForInterrupt:
                // Nothing signals blocker_, so the interruption is what ends this wait. The
                // exception leaves Run() before the return is reached.
                blocker_.WaitForEvent(60000);
                return;
            case kResourceError:
                throw boost::thread_resource_error();
            case kRuntimeError:
                throw std::runtime_error("failed");
            case kUnknown:
                // An int does not derive from std::exception, so a handler for standard exceptions
                // does not match it.
                throw 42;
        }
    }

  private:
    Ending ending_;
    Event started_;
    Event blocker_;
};

TEST(ThreadTest, EndingsSignalCompletionAndWriteExitLines) {
    struct Case {
        EndingThread::Ending ending;
        // True for the plain return alone; each ending by exception must leave the completion
        // event unsignalled.
        bool completes;
        const char* line;  // expected exit line after the hexadecimal id, or empty
    };
    const Case cases[] = {
        {EndingThread::kReturn, true, ""},
        {EndingThread::kWaitForInterrupt, false, " Thread is stopped in ThreadFunction \n"},
        {EndingThread::kResourceError, false, " boost thread_resource_error\n"},
        {EndingThread::kRuntimeError, false, ""},
        {EndingThread::kUnknown, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.ending));
        EndingThread thread(c.ending);
        EXPECT_EQ(thread.Name(), "ending");
        // Capturing begins before the thread starts, so output from a thread that ends at once is
        // not lost.
        testing::internal::CaptureStdout();
        thread.Start();
        ASSERT_TRUE(thread.Started().WaitForEvent(10000));
        if (c.ending == EndingThread::kWaitForInterrupt) {
            thread.InterruptAndJoin();
        } else {
            thread.Join();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        // No waiting time is needed: the thread has been joined, so a completion signal would
        // already be stored.
        EXPECT_EQ(thread.Completion().WaitForEvent(0), c.completes);
        const std::string line = c.line;
        if (line.empty()) {
            EXPECT_EQ(out, "");
        } else {
            // Strictly longer, because at least one character of the thread id must precede the
            // line. It also keeps the size subtraction below from wrapping.
            ASSERT_GT(out.size(), line.size());
            EXPECT_EQ(out.substr(out.size() - line.size()), line);
            const std::string id = out.substr(0, out.size() - line.size());
            // The letter x is allowed for an id printed with a 0x prefix.
            EXPECT_EQ(id.find_first_not_of("0123456789abcdefx"), std::string::npos) << id;
        }
    }
}

TEST(QueueTest, KeepsOrderAndEmptyPopLeavesOutputUntouched) {
    Queue<int> queue;
    EXPECT_TRUE(queue.Empty());
    // An arbitrary marker that shows whether a failed pop writes to its output.
    int out = 77;
    EXPECT_FALSE(queue.TryPop(out));
    EXPECT_EQ(out, 77);
    for (int i = 1; i <= 3; ++i) {
        queue.Push(i);
    }
    EXPECT_FALSE(queue.Empty());
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(queue.TryPop(out));
        EXPECT_EQ(out, i);
    }
    EXPECT_TRUE(queue.Empty());
    EXPECT_FALSE(queue.TryPop(out));
    EXPECT_EQ(out, 3);
}

// The ring grows while its oldest element sits in the middle of it.
TEST(QueueTest, OrderSurvivesGrowthWhileWrapped) {
    Queue<int> queue;
    int next = 0;
    int expected = 0;
    int out = -1;
    // Each round pushes more than it pops, so the backlog grows while the front keeps moving.
    // Round 0 pushes 10 and pops 8, leaving 2; after round 5, 165 have gone in and 123 have come
    // out, leaving 42 for the final drain.
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 10 + round * 7; ++i) {
            queue.Push(next++);
        }
        for (int i = 0; i < 8 + round * 5; ++i) {
            ASSERT_TRUE(queue.TryPop(out));
            ASSERT_EQ(out, expected++);
        }
    }
    while (queue.TryPop(out)) {
        ASSERT_EQ(out, expected++);
    }
    EXPECT_EQ(expected, next);
}

TEST(QueueTest, ProducerAndConsumerOnTwoThreadsSeeEveryItemInOrder) {
    constexpr int kItems = 20000;
    Queue<int> queue;
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            queue.Push(i);
        }
    });
    int expected = 0;
    const auto start = Clock::now();
    // The deadline makes a lost item fail the count below instead of looping forever.
    while (expected < kItems && ElapsedMs(start) < 30000) {
        int value = -1;
        if (queue.TryPop(value)) {
            ASSERT_EQ(value, expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(expected, kItems);
    EXPECT_TRUE(queue.Empty());
}

TEST(QueueTest, DestructorDropsPointersWithoutFreeingThem) {
    int target = 5;
    {
        Queue<int*> queue;
        // The same stack address goes in twice, so a queue that deleted its contents would free
        // something it never allocated, and do it twice.
        queue.Push(&target);
        queue.Push(&target);
    }
    EXPECT_EQ(target, 5);  // a freed stack object would be reported by the address sanitizer
}

TEST(StatBufferTest, MovingAverageOverWindow) {
    StatBuffer<double> stats;
    stats.Resize(25);
    // An empty window averages to zero, with no division by a zero count.
    EXPECT_EQ(stats.Average(), 0.0);
    // Five more samples than the window holds, so 1 to 5 must be pushed out.
    for (int i = 1; i <= 30; ++i) {
        stats.Add(i);
    }
    // The last 25 samples are 6..30.
    EXPECT_DOUBLE_EQ(stats.Average(), (6.0 + 30.0) / 2.0);

    stats.Resize(25);  // same length: samples kept
    EXPECT_DOUBLE_EQ(stats.Average(), 18.0);

    stats.Resize(4);  // other length: empty window
    EXPECT_EQ(stats.Average(), 0.0);
    stats.Add(2.0);
    EXPECT_DOUBLE_EQ(stats.Average(), 2.0);  // partial window: mean of what is held
    stats.Add(4.0);
    EXPECT_DOUBLE_EQ(stats.Average(), 3.0);
}

TEST(StatBufferTest, ZeroWindowHoldsLatestSample) {
    StatBuffer<double> stats;
    EXPECT_EQ(stats.Average(), 0.0);
    stats.Add(3.5);
    stats.Add(7.25);
    // The second sample replaces the first; a mean of both would be 5.375.
    EXPECT_DOUBLE_EQ(stats.Average(), 7.25);
    stats.Resize(0);  // same length as at construction
    EXPECT_DOUBLE_EQ(stats.Average(), 7.25);
}

}  // namespace
