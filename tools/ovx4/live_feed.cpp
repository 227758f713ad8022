#include "ovx4/live_feed.h"

#include <cstring>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"
#include "ovx4/fan_image.h"

namespace ovx4tool {

namespace {

using Clock = std::chrono::steady_clock;

// The model a head's status packets tell (their type code).

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// Everything of one head; guarded by LiveFeed::mu_ unless said otherwise.
struct LiveFeed::Head {
    // The slot: the image thread copies into `filling` (taken out of the head under the lock and
    // put back after the copy), then swaps it with `ready`; DrawFresh swaps `ready` with
    // `drawing`. Three buffers that keep their blocks, so no image allocates once they have
    // the head's geometry.
    std::unique_ptr<CTgtImg> filling;
    std::unique_ptr<CTgtImg> ready;
    std::unique_ptr<CTgtImg> drawing;  // the drawing thread's, between its swaps
    bool fresh = false;                // `ready` holds an image not handed over yet
    uint64_t serial = 0;               // images that came, the one in `ready` last

    bool hasImage = false;
    double range = 0.0;
    unsigned gain = 0;
    unsigned lines = 0;
    unsigned beams = 0;
    uint32_t subType = 0;
    std::string imageModel;  // as the images' sub type tells it

    // Image rate and line share, measured over windows of about a second.
    Clock::time_point windowStart = Clock::now();
    uint64_t windowImages = 0;
    uint64_t windowExpected = 0;
    uint64_t windowArrived = 0;
    double imagesPerSecond = 0.0;
    double arrivedPercent = -1.0;

    HeadStatusDecoder status;
    bool lost = false;
    unsigned timesLost = 0;
};

LiveFeed::LiveFeed() = default;
LiveFeed::~LiveFeed() = default;

LiveFeed::Head& LiveFeed::HeadOf(uint16_t sonarId) {
    std::unique_ptr<Head>& h = heads_[sonarId];
    if (!h) {
        h.reset(new Head());
    }
    return *h;
}

void LiveFeed::OnMessage(unsigned int type, unsigned long length, const char* data) {
    // Nothing may leave into the library's threads: a lost update is all that can go.
    try {
        switch (type) {
            case SequencerApi::eMsgSonarStatus:
                OnStatus(reinterpret_cast<const unsigned char*>(data), length);
                break;
            case SequencerApi::eMsgLiveImage:
            case SequencerApi::eMsgPlayImage:
                if (length == sizeof(CTgtImg)) {
                    OnImage(*reinterpret_cast<const CTgtImg*>(data),
                            type == SequencerApi::eMsgLiveImage);
                }
                break;
            case SequencerApi::eMsgRecordInfo:
                if (length == sizeof(console::SOutputFileInfo)) {
                    std::lock_guard<std::mutex> lock(mu_);
                    record_.file = *reinterpret_cast<const console::SOutputFileInfo*>(data);
                    record_.reported = true;
                }
                break;
            case SequencerApi::eMsgFileIndex:
                if (length == 4) {
                    uint32_t index;
                    std::memcpy(&index, data, 4);
                    std::lock_guard<std::mutex> lock(mu_);
                    play_.fileIndex = index;
                }
                break;
            case SequencerApi::eMsgStatusText:
                if (length == sizeof(std::string)) {
                    OnNotice(*reinterpret_cast<const std::string*>(data));
                }
                break;
            case SequencerApi::eMsgSonarPresence:
                if (length == sizeof(SequencerApi::SSonarPresence)) {
                    OnPresence(data);
                }
                break;
            default:
                break;
        }
    } catch (...) {
    }
}

void LiveFeed::OnImage(const CTgtImg& image, bool live) {
    SequencerApi::SLiveImageLines lines{};
    const bool counted =
        live && SequencerApi::GetLiveImageLines(image.sonarId, &lines) == SequencerApi::eOvx4Ok;
    std::unique_ptr<CTgtImg> buffer;
    {
        std::lock_guard<std::mutex> lock(mu_);
        buffer = std::move(HeadOf(image.sonarId).filling);
    }
    if (!buffer) {
        buffer.reset(new CTgtImg());  // the first images of a head only
    }
    *buffer = image;  // outside the lock: the drawing thread never waits for the copy
    {
        std::lock_guard<std::mutex> lock(mu_);
        Head& h = HeadOf(image.sonarId);
        h.filling = std::move(h.ready);
        h.ready = std::move(buffer);
        h.fresh = true;
        ++h.serial;
        h.hasImage = true;
        h.range = ImageRange(image);
        h.gain = image.gainPercent.load();
        h.lines = image.numRangeLines;
        h.beams = image.lineWidth;
        if (h.imageModel.empty() || h.subType != image.sonarSubType) {
            h.subType = image.sonarSubType;
            h.imageModel = ModelOfImage(image);  // once per head: its model stays
        }
        ++h.windowImages;
        if (counted) {
            h.windowExpected += lines.expected;
            h.windowArrived += lines.arrived;
        }
        if (!live) {
            play_.position = nextPlay_++;
            play_.played = true;
            play_.pingTime = image.pingTime;
        }
        fresh_ = true;
    }
    freshCame_.notify_one();
}

void LiveFeed::OnStatus(const unsigned char* packet, unsigned long length) {
    if (length < HeadStatusDecoder::kPacketBytes) {
        return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    HeadOf(HeadStatusDecoder::SonarId(packet, length)).status.Decode(packet, length);
}

void LiveFeed::OnPresence(const char* data) {
    SequencerApi::SSonarPresence p;
    std::memcpy(&p, data, sizeof(p));
    std::lock_guard<std::mutex> lock(mu_);
    Head& h = HeadOf(p.sonarId);
    const bool lost = p.state == SequencerApi::eSonarLost;
    if (lost && !h.lost) {
        ++h.timesLost;
    }
    h.lost = lost;
}

void LiveFeed::OnNotice(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    if (StartsWith(text, "Error recording")) {
        ++record_.failures;
    } else if (StartsWith(text, "Recording is behind")) {
        ++record_.behind;
    }
    record_.lastNotice = text;
}

FeedView LiveFeed::View() {
    FeedView v;
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, hp] : heads_) {
        Head& h = *hp;
        const double window = std::chrono::duration<double>(now - h.windowStart).count();
        if (window >= 1.0) {
            h.imagesPerSecond = h.windowImages / window;
            h.arrivedPercent =
                h.windowExpected ? 100.0 * h.windowArrived / h.windowExpected : h.arrivedPercent;
            h.windowStart = now;
            h.windowImages = h.windowExpected = h.windowArrived = 0;
        }
        HeadView hv;
        hv.sonarId = id;
        hv.model = HeadModelName(h.status.TypeCode());
        if (hv.model.empty()) {
            hv.model = h.imageModel;
        }
        hv.images = h.serial;
        hv.imagesPerSecond = h.lost ? 0.0 : h.imagesPerSecond;
        hv.hasImage = h.hasImage;
        hv.range = h.range;
        hv.gain = h.gain;
        hv.lines = h.lines;
        hv.beams = h.beams;
        hv.arrivedPercent = h.arrivedPercent;
        hv.hottestPercent = h.status.HottestPercent();
        hv.lost = h.lost;
        hv.timesLost = h.timesLost;
        v.heads.push_back(std::move(hv));
    }
    v.record = record_;
    v.play = play_;
    return v;
}

void LiveFeed::DrawFresh(const std::function<void(uint16_t, const CTgtImg&, uint64_t)>& draw) {
    std::vector<std::pair<uint16_t, Head*>> heads;
    {
        std::lock_guard<std::mutex> lock(mu_);
        fresh_ = false;
        for (auto& [id, h] : heads_) {
            heads.emplace_back(id, h.get());
        }
    }
    for (auto& [id, h] : heads) {
        uint64_t serial;
        std::unique_ptr<CTgtImg> image;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!h->fresh) {
                continue;
            }
            h->fresh = false;
            std::swap(h->ready, h->drawing);
            image = std::move(h->drawing);
            serial = h->serial;
        }
        // Put back even when drawing throws, so that the slot keeps its three buffers.
        struct Return {
            LiveFeed* feed;
            Head* head;
            std::unique_ptr<CTgtImg>& image;
            ~Return() {
                std::lock_guard<std::mutex> lock(feed->mu_);
                head->drawing = std::move(image);
            }
        } giveBack{this, h, image};
        draw(id, *image, serial);
    }
}

bool LiveFeed::WaitForFresh(Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mu_);
    freshCame_.wait_until(lock, until, [&] { return fresh_ || woken_; });
    woken_ = false;
    return fresh_;
}

void LiveFeed::Wake() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        woken_ = true;
    }
    freshCame_.notify_all();
}

void LiveFeed::SetPlayPosition(uint64_t next) {
    std::lock_guard<std::mutex> lock(mu_);
    nextPlay_ = next;
}

}  // namespace ovx4tool
