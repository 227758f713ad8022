#include "Ovx4Sequencer/Threading.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <sstream>

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/thread/exceptions.hpp>

namespace {

// Waits longer than this are treated as this long, so that the deadline cannot overflow the
// clock's range (about 31 years).
constexpr unsigned long kMaxWaitMs = 1000000000000UL;

// One write per line, so that exit lines of threads ending together do not interleave.
void WriteExitLine(const char* text) {
    std::ostringstream line;
    line << std::hex << boost::this_thread::get_id() << text << '\n';
    std::cout << line.str() << std::flush;
}

}  // namespace

bool Event::WaitForEvent(unsigned long milliseconds) {
    boost::unique_lock<boost::mutex> guard(lock_);
    if (--count_ >= 0) {
        return true;
    }
    // Steady, not wall-clock: a change of the system time must not turn a 100 ms wait into
    // hours and stall the sequencer loop.
    const auto deadline = boost::chrono::steady_clock::now() +
                          boost::chrono::milliseconds(std::min(milliseconds, kMaxWaitMs));
    const uint64_t generation = generation_;
    try {
        while (generation_ == generation) {
            if (condition_.wait_until(guard, deadline) == boost::cv_status::timeout) {
                break;
            }
        }
    } catch (...) {
        // Interrupted: this sleep is over, so it no longer counts as waiting.
        count_ = 0;
        throw;
    }
    // Every signal that arrived during this one sleep is consumed by it.
    count_ = 0;
    return generation_ != generation;
}

void Event::SignalEvent() {
    boost::unique_lock<boost::mutex> guard(lock_);
    ++generation_;
    ++count_;
    condition_.notify_all();
}

int32_t Event::Count() const {
    boost::unique_lock<boost::mutex> guard(lock_);
    return count_;
}

Thread::Thread(std::string name) : name_(std::move(name)) {}

Thread::~Thread() {
    if (thread_.joinable()) {
        thread_.detach();
    }
}

void Thread::StartThread() {
    thread_ = boost::thread(&Thread::threadMain, this);
}

void Thread::threadMain() {
    try {
        Run();
        completion_.SignalEvent();
    } catch (const boost::thread_interrupted&) {
        WriteExitLine(" Thread is stopped in ThreadFunction ");
    } catch (const boost::thread_resource_error&) {
        WriteExitLine(" boost thread_resource_error");
    } catch (...) {
        // Any other failure ends the thread quietly; it must not take the process with it.
    }
}
