// The live side for Python: the library started through its exported interface, with a bounded
// queue between the library's callback threads and Python.
//
// The callback copies each message into a slot of a ring made once at start; when Python falls
// behind, the oldest message is dropped and counted, so the library's threads never wait for
// Python. Copying an image into a slot that held one of the same geometry allocates nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace ovx4py {

class LiveQueue {
  public:
    explicit LiveQueue(std::size_t capacity);

    // The library's callback; any library thread. Never throws.
    void OnMessage(unsigned int type, unsigned long length, const char* data) noexcept;
    // The oldest message as (kind, payload), or None after `timeoutSeconds` (negative: wait
    // without end) or once closed and empty. Waits without the interpreter lock.
    pybind11::object Get(double timeoutSeconds);
    // Wakes every waiting Get; later messages are still taken.
    void Close();

    // Waits (without the interpreter lock) until `count` messages have arrived in all, or for
    // `timeoutSeconds`; whether they did.
    bool WaitReceived(std::uint64_t count, double timeoutSeconds);

    std::uint64_t Dropped() const;
    // The number of the message the last Get returned (0 before the first).
    std::uint64_t LastNumber() const;
    std::uint64_t Received() const;

  private:
    struct Slot {
        unsigned int type = 0;
        CTgtImg image;                  // messages 1 and 3
        std::string bytes;              // status packets (0), texts (5)
        std::string name;               // file of a recording report (2)
        std::uint64_t numbers[5] = {};  // report (2) fields, file index (4)
        double percent = 0.0;           // report (2): disk percent available
        std::uint64_t number = 0;       // 1 for the first message of the session, and so on
    };
    // A message taken out of the ring, to be turned into Python objects outside the lock.
    struct Taken {
        Slot slot;                       // everything but the image
        std::shared_ptr<CTgtImg> image;  // messages 1 and 3
    };
    void Fill(Slot& slot, unsigned int type, unsigned long length, const char* data);
    static pybind11::object Build(Taken& taken);

    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Slot> slots;       // the ring; its size is fixed at construction
    std::size_t head = 0;          // guarded by lock: oldest message
    std::size_t size = 0;          // guarded by lock
    std::uint64_t dropped = 0;     // guarded by lock
    std::uint64_t received = 0;    // guarded by lock
    bool closed = false;           // guarded by lock
    std::uint64_t lastNumber = 0;  // guarded by lock
};

// Starts and stops the library and hands it settings. One per process can be started.
class Live {
  public:
    explicit Live(std::size_t capacity);
    ~Live();

    void Start();
    void Stop();
    bool Running() const { return running; }
    // One setting: raises ovx4.Error with the code's meaning when the library refuses it.
    void Configure(int type, const pybind11::object& value);
    LiveQueue& Queue() { return *queue; }

  private:
    std::shared_ptr<LiveQueue> queue;  // shared with the callback
    bool running = false;              // used with the interpreter lock held
};

void BindLive(pybind11::module_& m);

}  // namespace ovx4py
