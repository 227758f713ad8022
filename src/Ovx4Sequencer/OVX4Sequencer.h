// The sequencer: the one object behind the exported interface. It owns the sequencer thread,
// the sonar devices, the network controller, the recorder and player and the shared sonar
// settings, routes every packet to the device of its sonar id and hands every message to the
// host callback.
#ifndef OVX4_OVX4SEQUENCER_OVX4SEQUENCER_H_
#define OVX4_OVX4SEQUENCER_OVX4SEQUENCER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <boost/function.hpp>
#include <boost/thread/mutex.hpp>

#include "Ovx4Sequencer/ISequncerLib.h"
#include "Ovx4Sequencer/KavrelDevice.h"
#include "Ovx4Sequencer/Threading.h"

class DuzLogger;
namespace console {
class KavrelController;
}

// Lifecycle: constructed (not running), Start() runs the thread, the destructor stops it and
// destroys, in this order, the recorder and player and then every device. The network
// controller is made and destroyed by the thread itself, so no packet is delivered once the
// thread has ended.
//
// Threads: the host's thread (constructor, Start, setProperty, Stop, destructor); the sequencer
// thread (Run, devices' getData, the recorder's getData); the comms delivery thread
// (onKavrelDataReceived, GetDevice, status messages). Lock order: the controller's lock, then
// deviceLock_ or a device's lock, then the event's lock. The host callback is never called with
// a sequencer or device lock held.
class COvx4Seq : public Thread, ISequncerLib {
  public:
    typedef boost::function<void(unsigned int type, unsigned int length, const char* data)>
        MessageCallback;

    // Sets up the settings (gain 70, range 20.0, out-of-water override 1) and the recorder and
    // player. `callback` may be empty.
    explicit COvx4Seq(MessageCallback callback);
    // Stop(), then the recorder and player, then every device in ascending sonar id.
    ~COvx4Seq() override;

    // Starts the thread unless running. Raises boost::thread_resource_error when no thread can be
    // made (the sequencer then stays not running).
    void Start();
    // Ends the loop and joins the thread: returns within about 100 ms plus the time a host
    // callback in progress takes. Does nothing unless running. Host thread only.
    void Stop();

    // The sequencer loop (sequencer thread).
    void Run() override;

    // Configuration of Part types 0 to 2 here, the rest through the recorder and player. Returns
    // the configuration catalogue's code. Host thread.
    int setProperty(unsigned int type, unsigned int size, const void* value);

    // The device of `id`, made on first use; null when its memory cannot be obtained (then one
    // line says so on standard output and a later call tries again). Any thread.
    KavrelDevice* GetDevice(unsigned short id);

    // Data callback of the network controller: routes one packet (comms delivery thread).
    void onKavrelDataReceived(int type, int length, const char* data);
    // Message callback of every device: to the host, then to the recorder; wakes the loop.
    void onKavrelMessageReceived(unsigned int type, unsigned int length, const char* data);

    // ISequncerLib.
    void OnDuzMessage(unsigned int type, unsigned int length, const char* data) override;
    void NotifyEvent() override;

    // The line counts of the newest image of sonar `id`; false while it has none. Any thread.
    bool LiveImageLines(unsigned short id, console::ImageLineCounts& counts);

    // Observation, any thread. The device of `id` if one was made, else null; never makes one.
    KavrelDevice* FindDevice(unsigned short id);
    bool IsRunning() const { return running_.load(); }
    // Packets dropped before routing because they were too short to carry a sonar id, or because
    // no device could be made for them.
    uint64_t DroppedPackets() const { return droppedPackets_.load(); }
    console::KavrelConfig& Config() { return config_; }
    DuzLogger* Logger() { return logger_.get(); }

  private:
    // One pass over the devices (sequencer thread): every device whose head answers is served;
    // a head that stops or starts answering is reported to the host (message 6). Returns
    // whether a live device still has completed pings queued.
    bool ServeDevices();
    void ReportPresence(KavrelDevice& device, bool answering);
    void CallHost(unsigned int type, unsigned int length, const char* data);

    std::atomic<bool> running_{false};
    // Guarded by deviceLock_. Owns the devices: the map of raw pointers is the sequencer's
    // documented field type, so each device is deleted by the destructor, never elsewhere.
    std::map<uint16_t, KavrelDevice*> devices_;
    // Sequencer thread only. Observes the controller that Run() owns for its lifetime.
    console::KavrelController* controller_ = nullptr;
    std::unique_ptr<DuzLogger> logger_;  // made by the constructor, released by the destructor
    console::KavrelConfig config_;       // fields are atomic
    boost::mutex deviceLock_;
    Event event_;
    MessageCallback callback_;  // set at construction, read only afterwards
    // The devices of one pass, copied from devices_ under deviceLock_ so that the walk needs no
    // lock while devices serve and call the host; sequencer thread only. Keeps its capacity, so
    // a pass allocates nothing unless the number of devices grew.
    std::vector<std::pair<uint16_t, KavrelDevice*>> walk_;
    std::atomic<uint64_t> droppedPackets_{0};
    // The device of the last routed packet and its id; comms delivery thread only.
    KavrelDevice* lastDevice_ = nullptr;
    uint16_t lastDeviceId_ = 0;
};

#endif  // OVX4_OVX4SEQUENCER_OVX4SEQUENCER_H_
