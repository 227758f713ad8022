// A packet handler for the tests: records every packet it is handed, and can answer each
// completed ping with the next ping configuration, the way the sonar library does.
#ifndef TESTS_KAVRELCOMMS_PACKET_RECORDER_H_
#define TESTS_KAVRELCOMMS_PACKET_RECORDER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "KavrelComms/KavrelComms.h"
#include "KavrelComms/KavrelSim.h"

namespace kavtest {

struct Packet {
    int type = 0;
    int length = 0;
    std::vector<unsigned char> bytes;
    std::thread::id thread;

    unsigned U8(int at) const { return bytes.at(at); }
    unsigned U16(int at) const { return bytes.at(at) | (bytes.at(at + 1) << 8); }
    std::uint32_t U32(int at) const {
        return U16(at) | (static_cast<std::uint32_t>(U16(at + 2)) << 16);
    }
    std::uint64_t U64(int at) const {
        return U32(at) | (static_cast<std::uint64_t>(U32(at + 4)) << 32);
    }
    std::uint32_t BE32(int at) const {
        return (static_cast<std::uint32_t>(bytes.at(at)) << 24) | (bytes.at(at + 1) << 16) |
               (bytes.at(at + 2) << 8) | bytes.at(at + 3);
    }
    unsigned SonarId() const { return U16(2); }
};

// Stages a whole ping configuration for id and sends it.
inline void SendPing(unsigned short id, float range, unsigned short gain = 60) {
    KAVX_SetPingToDefaults(id);
    KAVX_AutoPingConfig(id, range, gain, 1500.0f);
    KAVX_SetPercentGain(id, gain);
    KAVX_SendKavrelPingConfig(id);
}

class PacketRecorder {
  public:
    static PacketRecorder& Get() {
        static PacketRecorder r;
        return r;
    }

    static void Handler(int type, int length, char* data) { Get().Record(type, length, data); }

    void Clear() {
        std::lock_guard<std::mutex> lk(mu_);
        packets_.clear();
        reping_ = false;
        onPacket_ = nullptr;
    }

    // Answers every extended tail of the main image with the next configuration at range.
    void RepingOnTail(float range) {
        std::lock_guard<std::mutex> lk(mu_);
        reping_ = true;
        repingRange_ = range;
    }

    // Called on the delivery thread for every packet, after it was recorded.
    void OnPacket(std::function<void(const Packet&)> f) {
        std::lock_guard<std::mutex> lk(mu_);
        onPacket_ = std::move(f);
    }

    std::vector<Packet> Packets() {
        std::lock_guard<std::mutex> lk(mu_);
        return packets_;
    }

    // Packets of one sonar id and type.
    std::vector<Packet> Of(unsigned id, int type) {
        std::vector<Packet> out;
        for (const Packet& p : Packets()) {
            if (p.type == type && p.length >= 4 && p.SonarId() == id) {
                out.push_back(p);
            }
        }
        return out;
    }

    // Waits (at most timeout) until pred holds for the recorded packets.
    bool WaitUntil(const std::function<bool(const std::vector<Packet>&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return pred(packets_); });
    }

  private:
    void Record(int type, int length, char* data) {
        Packet p;
        p.type = type;
        p.length = length;
        if (length > 0 && data != nullptr) {
            p.bytes.assign(reinterpret_cast<unsigned char*>(data),
                           reinterpret_cast<unsigned char*>(data) + length);
        }
        p.thread = std::this_thread::get_id();
        bool reping = false;
        float range = 0.0f;
        std::function<void(const Packet&)> f;
        {
            std::lock_guard<std::mutex> lk(mu_);
            packets_.push_back(p);
            reping = reping_ && type == 10;
            range = repingRange_;
            f = onPacket_;
        }
        cv_.notify_all();
        if (f) {
            f(p);
        }
        if (reping && p.length >= 4) {
            SendPing(static_cast<unsigned short>(p.SonarId()), range);
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Packet> packets_;
    bool reping_ = false;
    float repingRange_ = 20.0f;
    std::function<void(const Packet&)> onPacket_;
};

}  // namespace kavtest

#endif  // TESTS_KAVRELCOMMS_PACKET_RECORDER_H_
