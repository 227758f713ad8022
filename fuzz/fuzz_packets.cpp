// Packet handling of one device: an arbitrary sequence of packets (any type, any length, any
// bytes) goes through the reassembly buffer and the status decoder as the comms delivery
// thread would hand them over, and every ping that completes is built into the device's
// target image as the sequencer thread would. Input form: fuzz_input.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KavrelComms/KavrelComms.h"
#include "KavrelComms/KavrelSim.h"
#include "Ovx4Sequencer/Threading.h"
#include "console/kavrel_rx_buffer.h"
#include "console/kavrel_status.h"
#include "console/ping_buffer.h"
#include "console/target_image.h"
#include "fuzz_input.h"

namespace {

constexpr unsigned int kStatusType = 3;

// One device's reception and image objects, as the device owns them. The pool of ping buffers
// is large, so one set is made for the whole run and reused; every input starts by draining
// what the previous one left queued.
struct Device {
    Queue<console::PingBuffer*> queue;
    console::KavrelStatus status;
    console::KavRxBuffer rx{queue, status};
    console::TargetImage builder;
    CTgtImg image;
    std::vector<char> packet;  // exactly the packet's bytes, so that over-reads are caught

    Device() {
        // Sonar ids 1 and 2 have zoom enabled, so zoom images are built for their pings.
        AcousticZoomConfig zoom{};
        zoom.enabled = 1;
        zoom.zoomFactor = 2.0;
        KAVSIM_SetAcousticZoom(1, &zoom);
        KAVSIM_SetAcousticZoom(2, &zoom);
        rx.InstallPingComplete([this] { rx.getData(false); });
    }

    void BuildQueued() {
        console::PingBuffer* buffer = nullptr;
        while (queue.TryPop(buffer)) {
            buffer->ResetPacketCounters();
            builder.ProcessPingBuffer(image, buffer);
        }
    }
};

Device& TheDevice() {
    static Device* device = new Device();  // lives for the whole run
    return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Device& d = TheDevice();
    d.BuildQueued();
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t op = data[at];
        std::size_t length = data[at + 1] | (static_cast<std::size_t>(data[at + 2]) << 8);
        at += 3;
        if (length > size - at) {
            length = size - at;
        }
        d.packet.assign(reinterpret_cast<const char*>(data + at),
                        reinterpret_cast<const char*>(data + at + length));
        at += length;
        switch (op) {
            case ovx4fuzz::kOpRequestPing:
                d.rx.getData(false);
                break;
            case ovx4fuzz::kOpRequestZoomPing:
                d.rx.getData(true);
                break;
            case ovx4fuzz::kOpBuild:
                d.BuildQueued();
                break;
            case ovx4fuzz::kOpFilter:
                if (length >= 2) {
                    d.builder.ApplyFilter(d.image,
                                          static_cast<console::FILTER_TYPE>(
                                              static_cast<unsigned char>(d.packet[0]) % 3),
                                          static_cast<unsigned char>(d.packet[1]) % 8);
                }
                break;
            default: {
                // A fresh allocation of exactly `length` bytes (malloc(0) included): reading
                // past it is reported.
                char* bytes = static_cast<char*>(std::malloc(length));
                if (length != 0) {
                    std::memcpy(bytes, d.packet.data(), length);
                }
                if (op == kStatusType) {
                    d.status.OnKavrelStatus(bytes, static_cast<unsigned int>(length));
                } else {
                    d.rx.OnPacket(op, static_cast<unsigned int>(length), bytes);
                }
                std::free(bytes);
                break;
            }
        }
    }
    d.BuildQueued();
    return 0;
}
