// Threading and statistics building blocks of the sequencer, the devices and the recorder:
// Thread (a virtual body on its own thread), Event (counting wake-up with a timed wait),
// Queue<T> (locked FIFO) and StatBuffer<T> (locked moving-window average).
#ifndef OVX4_OVX4SEQUENCER_THREADING_H_
#define OVX4_OVX4SEQUENCER_THREADING_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

// A counting wake-up event. Signals given while nobody waits are stored and each one lets one
// later wait return at once; all signals given during one sleep are consumed by that sleep.
// Thread-safe: every operation takes the event's own lock and no other.
class Event {
  public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Returns true when a stored or arriving signal ended the wait, false when `milliseconds`
    // passed first. The deadline is taken from a steady clock, so setting the system clock
    // neither stretches nor cuts the wait. The sleep is an interruption point: an interruption
    // request for the calling thread ends it with boost::thread_interrupted.
    bool WaitForEvent(unsigned long milliseconds);

    // Stores one signal and wakes every waiter. Never blocks beyond the event's lock.
    void SignalEvent();

    // Signals stored and not yet consumed; -1 (or lower) while waiters sleep with none stored.
    // For diagnostics and tests.
    int32_t Count() const;

  private:
    mutable boost::mutex lock_;
    boost::condition_variable_any condition_;
    int32_t count_ = 0;        // guarded by lock_
    uint64_t generation_ = 0;  // guarded by lock_; bumped by every signal, so a sleeper can tell
                               // a real wake-up from a spurious one
};

// Base class that runs the virtual Run() on its own thread. A subclass starts the thread with
// StartThread() and stops it itself: it clears its own run flag, waits a bounded time on
// Completion(), requests interruption of thread_ and joins it. Not copyable.
class Thread {
  public:
    explicit Thread(std::string name);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Detaches the thread handle if it is still attached; a subclass must have joined it.
    virtual ~Thread();

    // The subclass's body, run on the thread.
    virtual void Run() = 0;

    // The body given to the thread handle: runs Run() and signals Completion() once Run returns
    // normally. An interruption, a thread resource error or any other exception ends the thread
    // without signalling; the first two write an exit line to standard output. No exception
    // leaves this function.
    void threadMain();

    const std::string& Name() const { return name_; }
    // Signalled once each time Run() has returned normally.
    Event& Completion() { return completion_; }

  protected:
    // Starts threadMain() on thread_. Raises boost::thread_resource_error when no thread can be
    // made. Call only from the owning thread while thread_ is not attached.
    void StartThread();

    boost::thread thread_;  // started and joined only by the owning (host) thread

  private:
    std::string name_;
    Event completion_;
};

// Locked first-in first-out queue of T held by value (for pointers: the pointed-to objects are
// not owned). The elements sit in a ring that grows (doubling) only when it is full and never
// shrinks, so a queue that has reached its working depth pushes and pops without allocating.
// Thread-safe; Push notifies after releasing the lock. Not copyable.
template <typename T>
class Queue {
  public:
    Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    virtual ~Queue() {
        boost::mutex::scoped_lock guard(lock_);
        items_.clear();
        head_ = size_ = 0;
    }

    // Appends at the back. Allocates only when the queue grows past its largest depth so far.
    void Push(const T& item) {
        {
            boost::mutex::scoped_lock guard(lock_);
            if (size_ == items_.size()) {
                Grow();
            }
            items_[(head_ + size_) % items_.size()] = item;
            ++size_;
        }
        notEmpty_.notify_all();
    }

    // Moves the oldest element into `item` and returns true; returns false and leaves `item`
    // untouched when the queue is empty.
    bool TryPop(T& item) {
        boost::mutex::scoped_lock guard(lock_);
        if (size_ == 0) {
            return false;
        }
        item = std::move(items_[head_]);
        items_[head_] = T();
        head_ = (head_ + 1) % items_.size();
        --size_;
        return true;
    }

    bool Empty() const {
        boost::mutex::scoped_lock guard(lock_);
        return size_ == 0;
    }

  private:
    // Doubles the ring, keeping the elements in order from index 0. Call under lock_.
    void Grow() {
        std::vector<T> bigger(items_.empty() ? 16 : items_.size() * 2);
        for (size_t i = 0; i < size_; ++i) {
            bigger[i] = std::move(items_[(head_ + i) % items_.size()]);
        }
        items_.swap(bigger);
        head_ = 0;
    }

    mutable boost::mutex lock_;
    std::vector<T> items_;                // guarded by lock_; the ring, oldest at head_
    size_t head_ = 0;                     // guarded by lock_
    size_t size_ = 0;                     // guarded by lock_
    boost::condition_variable notEmpty_;  // notified after every push
};

// Locked moving-window average. With a window of 0 it holds only the latest sample. Thread-safe.
template <typename T>
class StatBuffer {
  public:
    StatBuffer() = default;
    StatBuffer(const StatBuffer&) = delete;
    StatBuffer& operator=(const StatBuffer&) = delete;
    ~StatBuffer() {
        boost::mutex::scoped_lock guard(lock_);
        delete[] samples_;
        samples_ = nullptr;
        sum_ = T();
        capacity_ = next_ = count_ = 0;
    }

    // Sets the window length. The same length keeps the samples; any other length starts an
    // empty window (all samples zero). Allocates the window.
    void Resize(uint32_t length) {
        boost::mutex::scoped_lock guard(lock_);
        if (length == capacity_) {
            return;
        }
        T* fresh = length != 0 ? new T[length]() : nullptr;
        delete[] samples_;
        samples_ = fresh;
        capacity_ = length;
        next_ = count_ = 0;
        sum_ = T();
    }

    void Add(const T& value) {
        boost::mutex::scoped_lock guard(lock_);
        if (capacity_ == 0) {
            sum_ = value;
            return;
        }
        sum_ -= samples_[next_];
        samples_[next_] = value;
        sum_ += value;
        next_ = (next_ + 1) % capacity_;
        if (count_ < capacity_) {
            ++count_;
        }
    }

    // Mean of the samples in the window; the plain sum (0 at first) while none is held.
    T Average() const {
        boost::mutex::scoped_lock guard(lock_);
        return count_ != 0 ? sum_ / static_cast<T>(count_) : sum_;
    }

  private:
    mutable boost::mutex lock_;
    // Guarded by lock_; capacity_ elements. An owned array-new block rather than a container,
    // as the window's documented form is a plain heap array.
    T* samples_ = nullptr;
    T sum_ = T();            // guarded by lock_
    uint32_t capacity_ = 0;  // guarded by lock_
    uint32_t next_ = 0;      // guarded by lock_
    uint32_t count_ = 0;     // guarded by lock_
};

#endif  // OVX4_OVX4SEQUENCER_THREADING_H_
