#include "Ovx4Sequencer/KavrelDevice.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

#include <boost/bind/bind.hpp>
#include <boost/chrono/duration.hpp>

#include "KavrelComms/KavrelComms.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"

namespace {

// Payload lengths of the host messages: the raw status packet and the image object.
constexpr unsigned int kStatusMessageLength = 110;
constexpr unsigned int kImageMessageLength = sizeof(CTgtImg);
constexpr unsigned short kChirpBit = 0x8000;
// Ping trigger rules, in whole milliseconds since the last trigger.
constexpr int64_t kTriggerQuietMs = 99;     // at most this: nothing to do unless a ping is due
constexpr int64_t kTriggerRepingMs = 1000;  // more than this: ping again regardless
// A ping is overdue when no completed buffer arrived for this many whole seconds.
constexpr int64_t kPingTimeoutSeconds = 2;
// A stay-alive goes out once more than this many whole seconds have passed.
constexpr unsigned int kStayAliveSeconds = 2;
constexpr double kLowFrequencyFromRange = 40.0;
// Completed pings waiting for their image (the one just completed included) from which the
// next ping is left for the sequencer to trigger.
constexpr int kMaxPingsWaiting = 2;
// Bit of the packed line counts that says an image was built.
constexpr uint64_t kImageLinesValid = uint64_t{1} << 63;

template <typename Duration, typename TimePoint>
int64_t WholeSince(TimePoint then) {
    return boost::chrono::duration_cast<Duration>(boost::chrono::steady_clock::now() - then)
        .count();
}

}  // namespace

KavrelDevice::KavrelDevice(unsigned int id, console::KavrelConfig& config, MessageCallback callback,
                           bool live)
    : live_(live),
      rxBuffer_(pingQueue_, status_),
      config_(config),
      lastPingBufferTime_(Clock::now()),
      pingTriggerTime_(lastPingBufferTime_),
      stayAliveTime_(lastPingBufferTime_),
      lastStatusTime_(lastPingBufferTime_.time_since_epoch().count()),
      callback_(std::move(callback)),
      sonarId_(static_cast<uint16_t>(id)) {
    rxBuffer_.InstallPingComplete(boost::bind(&KavrelDevice::OnPingCompleted, this));
}

KavrelDevice::~KavrelDevice() {
    KAVX_DeleteSonarID(sonarId_);
    rxBuffer_.InstallPingComplete(boost::function<void()>());
}

void KavrelDevice::OnMessage(unsigned int type, unsigned int length, const char* data) {
    if (data == nullptr) {
        return;
    }
    if (type == eKavStatus) {
        // A status packet too short to decode is neither decoded nor shown to the host, and does
        // not count as a sign of life.
        const bool away = getLastStatusTime() > kServingWindowSeconds;
        const uint64_t upTimeBefore = status_.upTimeSeconds;
        if (!status_.OnKavrelStatus(data, length)) {
            droppedStatusPackets_.fetch_add(1);
            return;
        }
        if (away || status_.upTimeSeconds < upTimeBefore) {
            setUpAgain_.store(true);  // the head may have restarted and lost its set-up
        }
        lastStatusTime_.store(Clock::now().time_since_epoch().count());
        answered_.store(true);
        if (!callback_.empty()) {
            callback_(SequencerApi::eMsgSonarStatus, kStatusMessageLength, data);
        }
        return;
    }
    // Ping packets (the reassembly buffer checks each length); any other type is ignored.
    rxBuffer_.OnPacket(type, length, data);
}

void KavrelDevice::OnPingCompleted() {
    if (!live_.load()) {
        return;
    }
    if (rxBuffer_.PingsAwaitingBuild() >= kMaxPingsWaiting) {
        triggerHeldBack_.store(true);
        // The sequencer may have built a ping between the count and the store, and then found
        // no trigger held back; so count again. Whoever takes the flag triggers. (The flag and
        // the buffers' states are sequentially consistent atomics: of this count and the
        // sequencer's look at the flag after a release, at least one sees the other's store.)
        if (rxBuffer_.PingsAwaitingBuild() >= kMaxPingsWaiting ||
            !triggerHeldBack_.exchange(false)) {
            return;
        }
    }
    CheckPingStatus(true);
}

void KavrelDevice::getData() {
    ConfigureSonar();
    if (live_.load()) {
        const bool due = CheckPingBuffer();
        CheckPingStatus(due || std::exchange(pingAfterSetUp_, false));
    }
}

bool KavrelDevice::CheckPingBuffer() {
    console::PingBuffer* buffer = nullptr;
    if (!pingQueue_.TryPop(buffer)) {
        if (WholeSince<boost::chrono::seconds>(lastPingBufferTime_) >= kPingTimeoutSeconds) {
            lastPingBufferTime_ = Clock::now();
            return true;
        }
        return false;
    }
    lastPingBufferTime_ = Clock::now();
    // Counters first: building hands the buffer back to the reassembly side, which may start
    // filling it (and counting) at once.
    buffer->ResetPacketCounters();
    imageBuilder_.ProcessPingBuffer(image_, buffer);
    StoreImageLines(imageBuilder_.LastLineCounts());
    // The buffer is free again; a trigger held back for it goes out after this image.
    const bool heldBack = triggerHeldBack_.load() && triggerHeldBack_.exchange(false);
    if (!callback_.empty()) {
        callback_(SequencerApi::eMsgLiveImage, kImageMessageLength,
                  reinterpret_cast<const char*>(&image_));
    }
    return heldBack;
}

void KavrelDevice::CheckPingStatus(bool due) {
    boost::mutex::scoped_lock guard(lock_);
    const int64_t elapsed = WholeSince<boost::chrono::milliseconds>(pingTriggerTime_);
    if (!due && elapsed <= kTriggerQuietMs) {
        return;
    }
    if (due || elapsed > kTriggerRepingMs) {
        SendPing();
        ResetPingTriggerTime();
    }
    if (IsStayAliveRequired(kStayAliveSeconds)) {
        KAVX_SendKavrelStayAlive(sonarId_);
        WriteProgressLine("Stay Alive message ... ");
    }
}

void KavrelDevice::SendPing() {
    KAVX_SetPingToDefaults(sonarId_);
    KAVX_SetExtModeOutOfWaterOverride(sonarId_, config_.outOfWaterOverride.load());
    KAVX_SetInterPingPeriod(sonarId_, config_.interPingPeriod.load() * 100000u);
    KAVX_SetRunMode(sonarId_, 0, static_cast<unsigned short>(config_.runMode.load() & 0xFFFFu));
    KAVX_SetTXSourceLevel(sonarId_, 0);
    KAVX_SetExtModeSimADCFlag(sonarId_, config_.simulateADC.load());
    setChirp(config_.chirpMode.load());
    SetGain();
    SetSOS();
    KAVX_SetAuxPower(sonarId_, false);
    SelectTranducerFrequency(&config_.transducerConfig);
    KAVX_SendKavrelPingConfig(sonarId_);
    if (config_.runMode.load() == 0) {
        rxBuffer_.getData(config_.zoomExpected.load() != 0);
    }
}

bool KavrelDevice::IsStayAliveRequired(unsigned int seconds) {
    if (WholeSince<boost::chrono::seconds>(stayAliveTime_) > static_cast<int64_t>(seconds)) {
        ResetStayAliveTime();
        return true;
    }
    return false;
}

int64_t KavrelDevice::getLastStatusTime() const {
    const Clock::time_point last{Clock::duration(lastStatusTime_.load())};
    return WholeSince<boost::chrono::seconds>(last);
}

void KavrelDevice::ResetStayAliveTime() {
    stayAliveTime_ = Clock::now();
}

void KavrelDevice::ResetPingTriggerTime() {
    pingTriggerTime_ = Clock::now();
}

void KavrelDevice::ConfigureSonar() {
    if (setUpAgain_.exchange(false) && configured_.load()) {
        configured_.store(false);
        pingAfterSetUp_ = true;
    }
    if (configured_.load()) {
        return;
    }
    const uint32_t address = status_.ipAddress.load();
    if (address == 0) {
        return;
    }
    configured_.store(true);
    KAVX_SetHeadType(sonarId_, status_.sonarType.load());
    KAVX_SetKavrelBeams(sonarId_, rxBuffer_.getSonarMaxBeams());
    KAVX_UseAltSonarIPAddress(sonarId_, static_cast<unsigned char>(address & 0xFF),
                              static_cast<unsigned char>((address >> 8) & 0xFF),
                              static_cast<unsigned char>((address >> 16) & 0xFF),
                              static_cast<unsigned char>((address >> 24) & 0xFF), 255, 255, 255, 0);
    KAVX_TxToAltIPAddress(sonarId_, 1);
    KAVX_SetPingMode(sonarId_, 0);
    KAVX_SetVDSLSetting(sonarId_, 0);
    KAVX_SetVelocimeterMode(sonarId_, 0, 0);
    WriteProgressLine("Reconfiguring ... ");
}

void KavrelDevice::SetGain() {
    const uint16_t gain = config_.gain.load();
    const float range = static_cast<float>(config_.range.load());
    const float sos = config_.sos.load();
    image_.gainPercent.store(gain);
    if (!status_.isMK2Platform()) {
        KAVX_AutoPingConfig(sonarId_, range, gain, sos);
        return;
    }
    KAVX_SetTXSourceLevel(sonarId_, 0);
    KAVX_AutoPingConfig(sonarId_, range, gain, sos);
    KAVX_SetPercentGain(sonarId_, gain);
    const bool chirp = (KAVX_GetFilterBank(sonarId_) & kChirpBit) != 0;
    const bool low = isLowFrequency(&config_.transducerConfig);
    const auto& row = config_.gainTable[(low ? 0 : 2) + (chirp ? 1 : 0)];
    KAVX_SetGainBoostParams(sonarId_, row[0].load(), row[1].load(), row[2].load());
    KAVX_SetGainClamp(sonarId_, row[3].load());
}

void KavrelDevice::SetSOS() {
    KAVX_SetVelocimeterMode(sonarId_, 0,
                            static_cast<unsigned short>(config_.velocimeterSos.load() & 0xFFFFu));
}

void KavrelDevice::setChirp(console::CHIRP_MODE mode) {
    const uint8_t txLength = static_cast<uint8_t>(KAVX_GetTXLength(sonarId_));
    const bool on = mode == console::CHIRP_ON || (mode == console::CHIRP_AUTO && txLength > 8);
    image_.chirpEnabled.store(on ? 1 : 0);
    unsigned short code = 0;
    switch (static_cast<uint16_t>(KAVX_GetRequestedCompressionFactor(sonarId_))) {
        case 2:
            code = 1;
            break;
        case 4:
            code = 2;
            break;
        case 8:
            code = 3;
            break;
        case 16:
            code = 4;
            break;
        default:
            code = 0;
            break;
    }
    KAVX_SetRangeCompression(sonarId_, code, on ? 0 : 1);
    const unsigned short bank = KAVX_GetFilterBank(sonarId_);
    KAVX_SetFilterBank(sonarId_, on ? static_cast<unsigned short>(bank | kChirpBit)
                                    : static_cast<unsigned short>(bank & ~kChirpBit));
}

bool KavrelDevice::isLowFrequency(const console::KavrelTorvikdConfig* transducer) const {
    const int32_t mode = transducer->frequencyMode.load();
    if (mode != 0) {
        return mode != 2;
    }
    return config_.range.load() >= kLowFrequencyFromRange;
}

void KavrelDevice::SelectTranducerFrequency(const console::KavrelTorvikdConfig* transducer) {
    KAVX_ConfigureTransducerFrequency(sonarId_, isLowFrequency(transducer),
                                      transducer->transducerFlag.load() != 0);
}

void KavrelDevice::SetBeamsSpacing(const console::ApertureConfig* aperture) {
    float p = -static_cast<float>(aperture->second);
    float q = -static_cast<float>(aperture->first);
    const float h = static_cast<float>(KAVX_GetKavrelAperture(sonarId_)) / 2.0f;
    switch (status_.sonarType.load()) {
        case console::eSonarDualTorvik:
            break;
        case console::eSonarEarly3:
        case console::eSonarEarly6:
        case console::eSonarTorvik:
        case console::eSonarHalvik:
        case console::eSonarEarly208:
            p = std::clamp(p, -h, h);
            q = std::clamp(q, -h, h);
            if (p == q) {
                p = h;
                q = -h;
            }
            break;
        default:
            p = h;
            q = -h;
            break;
    }
    KAVX_SetBeamSpacing(sonarId_, 0, p, q);
}

void KavrelDevice::UpdateGainClampParam() {
    uint16_t boost[3];
    uint16_t clamp = 0;
    if (status_.isHalvik()) {
        boost[0] = 6;
        boost[1] = 12;
        boost[2] = 30;
        clamp = 95;
    } else if (status_.isTorvik()) {
        boost[0] = 8;
        boost[1] = 14;
        boost[2] = 32;
        clamp = 99;
    } else {
        return;
    }
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            config_.gainTable[row][column].store(boost[column]);
        }
        config_.gainTable[row][3].store(clamp);
    }
}

void KavrelDevice::advertiseNetworkInterface(bool gigabit) {
    KAVX_SetNetworkConfigToDefaults(sonarId_);
    KAVX_SetNetworkAdvertiseGigaBit(sonarId_, gigabit ? 1 : 0);
    KAVX_SendKavrelNetworkConfig(sonarId_);
}

bool KavrelDevice::isValidRange(double range) {
    return range >= 0.0 && range <= 150.0;
}

bool KavrelDevice::isValidGain(unsigned short) {
    return true;
}

void KavrelDevice::StoreImageLines(const console::ImageLineCounts& counts) {
    const auto field = [](uint32_t v) { return uint64_t{std::min<uint32_t>(v, 0xFFFFu)}; };
    imageLines_.store(kImageLinesValid | field(counts.expected) << 32 |
                      field(counts.arrived) << 16 | field(counts.reportedMissing));
}

bool KavrelDevice::LastImageLines(console::ImageLineCounts& counts) const {
    const uint64_t packed = imageLines_.load();
    if ((packed & kImageLinesValid) == 0) {
        return false;
    }
    counts.expected = static_cast<uint32_t>((packed >> 32) & 0xFFFFu);
    counts.arrived = static_cast<uint32_t>((packed >> 16) & 0xFFFFu);
    counts.reportedMissing = static_cast<uint32_t>(packed & 0xFFFFu);
    return true;
}

uint32_t KavrelDevice::DroppedPackets() const {
    return droppedStatusPackets_.load() + rxBuffer_.droppedShortPackets();
}

void KavrelDevice::WriteProgressLine(const char* text) {
    // One write per line, so that lines of several devices and threads do not interleave.
    char line[64];
    const int n = std::snprintf(line, sizeof(line), "%s%d\n", text,
                                static_cast<int>(static_cast<int16_t>(sonarId_)));
    std::cout.write(line, std::min<int>(n, static_cast<int>(sizeof(line)) - 1)).flush();
}
