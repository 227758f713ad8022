// The network controller: brings the comms network up and down and forwards every packet the
// comms library delivers to the sequencer.
#ifndef OVX4_CONSOLE_KAVREL_CONTROLLER_H_
#define OVX4_CONSOLE_KAVREL_CONTROLLER_H_

#include <atomic>

#include <boost/function.hpp>
#include <boost/thread/mutex.hpp>

namespace console {

class KavrelController;

// The one live controller, null when there is none. Written by the controller's constructor and
// destructor, read by the packet handler on the comms delivery thread.
extern std::atomic<KavrelController*> pKavrelController;

// Lives from the start to the end of the sequencer thread's loop; at most one exists at a time.
// While it lives the comms network runs and every packet reaches `callback`.
//
// Thread-safety: made and destroyed on one thread (the sequencer's); packets arrive on the comms
// delivery thread. Each packet is forwarded under the controller's lock, so the handling of one
// packet is serialised with the next and with the end of the controller's life: once the
// destructor has returned, no forwarding call is running and none will start.
class KavrelController {
  public:
    typedef boost::function<void(int type, int length, const char* data)> DataCallback;

    // Starts the network and registers the handler. Throws `false` (a bool) when the comms
    // library refuses to start the network; nothing stays registered then.
    explicit KavrelController(DataCallback callback);
    // Unregisters the handler, forgets sonar id 0 and stops the network; waits for a packet
    // still being forwarded.
    virtual ~KavrelController();
    KavrelController(const KavrelController&) = delete;
    KavrelController& operator=(const KavrelController&) = delete;

    // Reads the comms version text, starts the network, sets the software mode "Nalc" and
    // registers OnKavrelData. False when the network did not start.
    bool ConstructKavrelController();
    // Unregisters the handler, deletes sonar id 0 and stops the network.
    void DestructKavrelController();

    // The function registered with the comms library: forwards to the live controller, if any.
    static void OnKavrelData(int type, int length, char* data);
    // Forwards one packet to `callback` under the lock; an empty callback drops it.
    void KavDatahandler(int type, int length, char* data);

  private:
    boost::mutex lock_;
    DataCallback callback_;  // guarded by lock_
};

}  // namespace console

#endif  // OVX4_CONSOLE_KAVREL_CONTROLLER_H_
