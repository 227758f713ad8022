// A tiny host built only against the installed package. It reads a default target image the
// way a host does, through a pointer at the published byte offsets, and checks the defaults;
// then it starts the library and waits for a status packet and a live image from the heads.
// Exit status 0 when everything matches, 1 otherwise.
#include <DUZLogDataTypes/ecdlogtargetimage.h>
#include <Ovx4Sequencer/Ovx4SequencerApi.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

enum class Kind { U8, U16, I16, U32, I32, F32, F64, Null, NotNull };

struct Field {
    const char* name;
    std::size_t offset;
    Kind kind;
    double value;
};

template <typename T>
double Read(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
}

double ReadAt(const unsigned char* image, const Field& f) {
    const unsigned char* p = image + f.offset;
    switch (f.kind) {
        case Kind::U8:
            return Read<std::uint8_t>(p);
        case Kind::U16:
            return Read<std::uint16_t>(p);
        case Kind::I16:
            return Read<std::int16_t>(p);
        case Kind::U32:
            return Read<std::uint32_t>(p);
        case Kind::I32:
            return Read<std::int32_t>(p);
        case Kind::F32:
            return Read<float>(p);
        case Kind::F64:
            return Read<double>(p);
        case Kind::Null:
        case Kind::NotNull: {
            const void* ptr;
            std::memcpy(&ptr, p, sizeof ptr);
            return ptr != nullptr ? 1.0 : 0.0;
        }
    }
    return -1.0;
}

const Field kFields[] = {
    {"pingByte0", 8, Kind::U8, 1},
    {"pingByte2", 10, Kind::U8, 4},
    {"speedOfSound", 12, Kind::F32, 1500.0},
    {"pingWords[1]", 18, Kind::U16, 2024},
    {"pingWords[4]", 24, Kind::U16, 5},
    {"pingWords[5]", 26, Kind::U16, 50},
    {"pingDword0", 28, Kind::U32, 2},
    {"aperture", 36, Kind::F32, 120.0},
    {"pingWord8", 42, Kind::U16, 64},
    {"rangeLineRate", 52, Kind::I32, 40000},
    {"sonarId", 56, Kind::U16, 0},
    {"sosFlag", 62, Kind::U16, 0},
    {"chirpEnabled", 68, Kind::U8, 0},
    {"zoomIndex", 72, Kind::U16, 0},
    {"zoomActive", 74, Kind::U8, 0},
    {"zoomRangeCompression", 96, Kind::U16, 1},
    {"zoomValue2", 104, Kind::F64, 1.5},
    {"numBearings", 112, Kind::I16, 0},
    {"bearingTable", 120, Kind::Null, 0},
    {"recWord0", 128, Kind::U16, 1},
    {"recWord1", 130, Kind::U16, 1},
    {"pingTime", 136, Kind::F64, 0.0},
    {"recDouble2", 160, Kind::F64, 1500.0},
    {"targets", 168, Kind::NotNull, 1},
    {"contentFlags", 176, Kind::U32, 12},
    {"numRangeLines", 180, Kind::U32, 0},
    {"endBeam", 188, Kind::U32, 0},
    {"lineWidth", 204, Kind::U32, 0},
    {"data", 208, Kind::Null, 0},
    {"rangeCompression", 218, Kind::U16, 1},
    {"gainType", 220, Kind::U32, 0},
    {"gainPercent", 226, Kind::U16, 10},
    {"sonarSubType", 264, Kind::U32, 0},
    {"extFlag0", 268, Kind::U8, 0},
    {"lineExtraInfo", 272, Kind::Null, 0},
    {"numZoomLines", 280, Kind::U32, 0},
    {"zoomData", 304, Kind::Null, 0},
    {"extNotImager", 312, Kind::U32, 0},
    {"bytesPerSample", 316, Kind::U8, 1},
    {"numLineExtraInfo", 320, Kind::U32, 0},
};

// What the callback saw of the live messages; the callback runs on library threads.
struct LiveMessages {
    std::mutex lock;
    std::condition_variable changed;
    int statusCount = 0;             // guarded by lock
    int imageCount = 0;              // guarded by lock
    unsigned long statusLength = 0;  // guarded by lock
    unsigned long imageLength = 0;   // guarded by lock
    unsigned sonarId = 0;            // guarded by lock
    unsigned lineWidth = 0;          // guarded by lock
    unsigned numRangeLines = 0;      // guarded by lock
};

LiveMessages g_live;

void OnMessage(unsigned int type, unsigned long length, const char* data) {
    std::lock_guard<std::mutex> hold(g_live.lock);
    if (type == SequencerApi::eMsgSonarStatus) {
        ++g_live.statusCount;
        g_live.statusLength = length;
    } else if (type == SequencerApi::eMsgLiveImage && length == sizeof(CTgtImg)) {
        // The payload is valid only during the call: copy what we keep.
        const CTgtImg* image = reinterpret_cast<const CTgtImg*>(data);
        ++g_live.imageCount;
        g_live.imageLength = length;
        g_live.sonarId = image->sonarId;
        g_live.lineWidth = image->lineWidth;
        g_live.numRangeLines = image->numRangeLines;
    }
    g_live.changed.notify_all();
}

// Starts the library on whatever heads the comms library reports (the simulated default head
// with the stand-in) and waits for a status packet and a live image.
int RunLive() {
    if (SequencerApi::StartOvx4(&OnMessage) != 0) {
        std::printf("ovx4 consumer: StartOvx4 failed\n");
        return 1;
    }
    bool got;
    {
        std::unique_lock<std::mutex> hold(g_live.lock);
        got = g_live.changed.wait_for(hold, std::chrono::seconds(20), [] {
            return g_live.statusCount > 0 && g_live.imageCount > 0;
        });
    }
    const long stopped = SequencerApi::StopOvx4();
    std::lock_guard<std::mutex> hold(g_live.lock);
    if (!got || stopped != 0 || g_live.statusLength != 110 || g_live.imageLength != 328) {
        std::printf("ovx4 consumer: live imaging failed (status %d, images %d, stop %ld)\n",
                    g_live.statusCount, g_live.imageCount, stopped);
        return 1;
    }
    std::printf("ovx4 consumer: live image from sonar %u, %u lines by %u beams\n", g_live.sonarId,
                g_live.numRangeLines, g_live.lineWidth);
    return 0;
}

}  // namespace

int main() {
    const char* version = SequencerApi::GetLibraryVersionInfo();
    std::printf("ovx4 consumer: library %.6s\n", version);
    const CTgtImg image;
    // The host receives the image as a pointer and a length.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&image);
    const std::size_t length = sizeof image;

    int mismatches = 0;
    if (length != 328) {
        std::printf("mismatch: image length %zu, expected 328\n", length);
        ++mismatches;
    }
    for (const Field& f : kFields) {
        const double got = ReadAt(bytes, f);
        if (got != f.value) {
            std::printf("mismatch: %s at byte %zu is %g, expected %g\n", f.name, f.offset, got,
                        f.value);
            ++mismatches;
        }
    }
    if (mismatches != 0) {
        std::printf("ovx4 consumer: %d mismatches in the default CTgtImg\n", mismatches);
        return 1;
    }
    std::printf(
        "ovx4 consumer: default CTgtImg of %zu bytes matches the host layout (%zu fields)\n",
        length, sizeof kFields / sizeof kFields[0]);
    return RunLive();
}
