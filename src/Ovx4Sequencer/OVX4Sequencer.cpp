#include "Ovx4Sequencer/OVX4Sequencer.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>

#include <boost/bind/bind.hpp>

#include "DUZLogData/DuzLogger.h"
#include "KavrelComms/KavrelComms.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"
#include "console/kavrel_controller.h"

namespace {

// Range lines of the main and zoom image: a line alone never gives a pass anything to do, so
// these do not wake the loop (a ping's completion does, through its extended tail).
bool IsRangeLine(int type) {
    return type == eKavPingLine || type == eKavAZPingLine;
}
// Bytes a packet needs to carry its sonar id (a little-endian word at byte 2).
constexpr int kSonarIdEnd = 4;
constexpr unsigned long kPassWaitMs = 100;

}  // namespace

COvx4Seq::COvx4Seq(MessageCallback callback) : Thread("Ovx4Seq"), callback_(std::move(callback)) {
    config_.gain.store(70);
    config_.range.store(20.0);
    config_.outOfWaterOverride.store(1);
    logger_ = std::make_unique<DuzLogger>(static_cast<ISequncerLib*>(this));
}

COvx4Seq::~COvx4Seq() {
    Stop();
    logger_.reset();
    // The thread has ended and the network is down, so nothing else reaches the map now.
    boost::mutex::scoped_lock guard(deviceLock_);
    for (auto& entry : devices_) {
        delete entry.second;
    }
    devices_.clear();
}

void COvx4Seq::Start() {
    if (running_.exchange(true)) {
        return;
    }
    try {
        StartThread();
    } catch (...) {
        running_.store(false);
        throw;
    }
}

void COvx4Seq::Stop() {
    if (!running_.exchange(false)) {
        return;
    }
    // Wake the loop so that it sees the cleared flag now rather than at the end of its wait.
    event_.SignalEvent();
    Completion().WaitForEvent(kPassWaitMs);
    thread_.interrupt();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void COvx4Seq::Run() {
    std::unique_ptr<console::KavrelController> controller;
    try {
        controller.reset(new console::KavrelController(
            boost::bind(&COvx4Seq::onKavrelDataReceived, this, boost::placeholders::_1,
                        boost::placeholders::_2, boost::placeholders::_3)));
    } catch (bool) {
        // The comms network did not start: nothing to serve. The host is not told; the library
        // stays idle until it is stopped.
        return;
    }
    controller_ = controller.get();
    // The controller goes (and with it the network) on every way out, interruption included.
    struct ClearOnExit {
        console::KavrelController*& slot;
        ~ClearOnExit() { slot = nullptr; }
    } clear{controller_};

    // A device that still has completed pings queued after its pass (pings that completed
    // while the pass ran, whose signals one wait may have taken together) is served again at
    // once instead of after the next signal.
    bool backlog = false;
    while (running_.load()) {
        if (!backlog) {
            // A playback frame due sooner than the idle wait shortens it, so the frame goes out
            // on time without the loop spinning until then.
            const unsigned long untilFrame = logger_->millisecondsUntilNextFrame();
            event_.WaitForEvent(untilFrame < kPassWaitMs ? untilFrame : kPassWaitMs);
        } else {
            boost::this_thread::interruption_point();
        }
        backlog = ServeDevices();
        try {
            logger_->getData();
        } catch (const std::exception&) {
            // Likewise for one step of the recorder and player.
        }
    }
}

bool COvx4Seq::ServeDevices() {
    {
        boost::mutex::scoped_lock guard(deviceLock_);
        walk_.assign(devices_.begin(), devices_.end());
    }
    const bool live = !logger_->hasInputFileList();
    bool backlog = false;
    for (auto& entry : walk_) {
        KavrelDevice* device = entry.second;
        const bool answering = device->getLastStatusTime() <= KavrelDevice::kServingWindowSeconds;
        ReportPresence(*device, answering);
        if (!answering) {
            continue;
        }
        device->setLive(live);
        try {
            device->getData();
        } catch (const std::exception&) {
            // One failed pass of one head (an image that could not be allocated, say) must
            // not end the loop for every head; the head is served again next pass.
            // Interruption is no std::exception and still ends the loop.
        }
        backlog = backlog || (live && device->HasQueuedPing());
    }
    return backlog;
}

void COvx4Seq::ReportPresence(KavrelDevice& device, bool answering) {
    if (device.ReportedLost() != answering || !device.HasAnswered()) {
        return;  // the host already knows, or the head never answered
    }
    device.SetReportedLost(!answering);
    SequencerApi::SSonarPresence presence{};
    presence.sonarId = device.SonarId();
    presence.state = answering ? SequencerApi::eSonarBack : SequencerApi::eSonarLost;
    CallHost(SequencerApi::eMsgSonarPresence, sizeof(presence),
             reinterpret_cast<const char*>(&presence));
}

int COvx4Seq::setProperty(unsigned int type, unsigned int size, const void* value) {
    using namespace SequencerApi;
    switch (type) {
        case eConfigRange: {
            if (size != sizeof(double) || value == nullptr) {
                return eOvx4Ok;
            }
            double range = 0.0;
            std::memcpy(&range, value, sizeof(range));
            // Written as "not inside" so that a NaN is refused too.
            if (!(range >= 1.0 && range <= 150.0)) {
                return eOvx4OutOfRange;
            }
            config_.range.store(range);
            return eOvx4Ok;
        }
        case eConfigGain: {
            if (size != sizeof(uint32_t) || value == nullptr) {
                return eOvx4Ok;
            }
            uint32_t gain = 0;
            std::memcpy(&gain, value, sizeof(gain));
            if (gain < 1 || gain > 100) {
                return eOvx4OutOfRange;
            }
            config_.gain.store(static_cast<uint16_t>(gain));
            return eOvx4Ok;
        }
        case eConfigSimulateADC:
            if (size == 1 && value != nullptr) {
                config_.simulateADC.store(*static_cast<const uint8_t*>(value));
            }
            return eOvx4Ok;
        default:
            return static_cast<int>(logger_->setProperty(type, size, value));
    }
}

KavrelDevice* COvx4Seq::GetDevice(unsigned short id) {
    boost::mutex::scoped_lock guard(deviceLock_);
    auto found = devices_.find(id);
    if (found != devices_.end()) {
        return found->second;
    }
    try {
        auto device = std::make_unique<KavrelDevice>(
            id, config_,
            boost::bind(&COvx4Seq::onKavrelMessageReceived, this, boost::placeholders::_1,
                        boost::placeholders::_2, boost::placeholders::_3),
            true);
        devices_.emplace(id, device.get());  // the map owns it from here on
        return device.release();
    } catch (const std::bad_alloc&) {
        char line[96];
        const int n = std::snprintf(line, sizeof(line),
                                    "No memory for the device of sonar %d; packet dropped\n",
                                    static_cast<int>(static_cast<int16_t>(id)));
        std::cout.write(line, n).flush();
        return nullptr;
    }
}

KavrelDevice* COvx4Seq::FindDevice(unsigned short id) {
    boost::mutex::scoped_lock guard(deviceLock_);
    auto found = devices_.find(id);
    return found == devices_.end() ? nullptr : found->second;
}

bool COvx4Seq::LiveImageLines(unsigned short id, console::ImageLineCounts& counts) {
    const KavrelDevice* device = FindDevice(id);
    return device != nullptr && device->LastImageLines(counts);
}

void COvx4Seq::onKavrelDataReceived(int type, int length, const char* data) {
    if (type == eKavDiscarded || data == nullptr) {
        return;
    }
    if (length < kSonarIdEnd) {
        droppedPackets_.fetch_add(1);
        return;
    }
    uint16_t id = 0;
    std::memcpy(&id, data + 2, sizeof(id));  // little-endian on every supported host
    // Devices stay until the sequencer is destroyed, after the network has stopped, so the
    // device of the previous packet can be used again without the map and its lock.
    KavrelDevice* device = lastDevice_ != nullptr && lastDeviceId_ == id ? lastDevice_ : nullptr;
    if (device == nullptr) {
        device = GetDevice(id);
        if (device == nullptr) {
            droppedPackets_.fetch_add(1);
            return;
        }
        lastDevice_ = device;
        lastDeviceId_ = id;
    }
    device->OnMessage(static_cast<unsigned int>(type), static_cast<unsigned int>(length), data);
    if (!IsRangeLine(type)) {
        event_.SignalEvent();
    }
}

void COvx4Seq::onKavrelMessageReceived(unsigned int type, unsigned int length, const char* data) {
    CallHost(type, length, data);
    logger_->OnMessage(0, type, length, data);
    event_.SignalEvent();
}

void COvx4Seq::OnDuzMessage(unsigned int type, unsigned int length, const char* data) {
    CallHost(type, length, data);
}

void COvx4Seq::NotifyEvent() {
    event_.SignalEvent();
}

void COvx4Seq::CallHost(unsigned int type, unsigned int length, const char* data) {
    if (callback_.empty()) {
        return;
    }
    try {
        callback_(type, length, data);
    } catch (...) {
        // A host callback that fails loses that one message; the library's threads go on.
    }
}
