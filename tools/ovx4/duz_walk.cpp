#include "ovx4/duz_walk.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "DUZLogData/DuzRecordCursor.h"
#include "DUZLogDataTypes/ecdlogmisc.h"
#include "DUZLogDataTypes/ecdlogsensor.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace ovx4tool {

namespace {

constexpr int64_t kHeaderBytes = 26;

struct RecordRead {
    uint32_t type = 0;
    int64_t begin = 0;
    int64_t end = 0;
};

// The image being gathered from consecutive sonar records.
struct Group {
    bool open = false;
    int64_t begin = 0;
    int64_t end = 0;
    unsigned types = 0;  // bit t set: a record of type t belongs to it
    uint64_t rawBytes = 0;
    uint64_t storedBytes = 0;
};

class Walker {
  public:
    Walker(DuzSummary& s, DuzWalkSink* sink, CTgtImg& image) : s_(s), sink_(sink), image_(image) {}

    // Called before a record of `type` is read into the image: a sensor record, a repeated
    // type, or a target record (always the first of an image) ends the image being gathered,
    // which must be counted before the new record changes the image.
    void Begin(uint32_t type) {
        if (type == CRecordHeader::eSensorRecord ||
            (g_.open && ((g_.types & (1u << type)) != 0 || type == CRecordHeader::eTargetRecord))) {
            Close();
        }
    }

    void Sonar(const RecordRead& rr) {
        const unsigned bit = 1u << rr.type;
        if (!g_.open) {
            g_ = Group();
            g_.open = true;
            g_.begin = rr.begin;
        }
        g_.types |= bit;
        g_.end = rr.end;
        if (rr.type == CRecordHeader::eTargetImageRecord) {
            const uint64_t n = static_cast<uint64_t>(image_.numRangeLines) * image_.lineWidth *
                               image_.bytesPerSample;
            g_.rawBytes = n;
            // Body: 150 + 8 x lineWidth bytes around the compressed samples when there are any.
            const int64_t body = rr.end - rr.begin - 6;
            const int64_t fixed = 150 + 8 * static_cast<int64_t>(image_.lineWidth);
            g_.storedBytes = n != 0 && body > fixed ? static_cast<uint64_t>(body - fixed) : 0;
        }
    }

    void Sensor(const RecordRead& rr) {
        if (sink_ != nullptr) {
            sink_->OnSensorRecord(rr.begin, rr.end);
        }
    }

    // Ends the image being gathered: complete when types 3, 4 and 5 are there.
    void Close() {
        if (!g_.open) {
            return;
        }
        g_.open = false;
        const unsigned need = (1u << CRecordHeader::eTargetImageRecord) |
                              (1u << CRecordHeader::ePingExtRecord) |
                              (1u << CRecordHeader::eAcousticZoomRecord);
        if ((g_.types & need) != need) {
            ++s_.incompleteImages;
            s_.unusableBytes += static_cast<uint64_t>(g_.end - g_.begin);
            return;
        }
        ++s_.images;
        const double t = image_.pingTime;
        if (s_.images == 1) {
            s_.firstPingTime = t;
        }
        s_.lastPingTime = t;
        DuzSonarStats& st = s_.sonars[image_.sonarId];
        const double range = image_.GetRangeLineInMetres(image_.endRangeLine);
        if (st.images == 0) {
            st.minRange = st.maxRange = range;
        }
        st.minRange = std::min(st.minRange, range);
        st.maxRange = std::max(st.maxRange, range);
        ++st.images;
        ++st.geometries[{image_.numRangeLines, image_.lineWidth}];
        s_.rawSampleBytes += g_.rawBytes;
        s_.storedSampleBytes += g_.storedBytes;
        if (sink_ != nullptr) {
            sink_->OnImage(image_, g_.begin, g_.end);
        }
    }

  private:
    DuzSummary& s_;
    DuzWalkSink* sink_;
    CTgtImg& image_;
    Group g_;
};

// Counts the samples a sample stream codes, up to `n`; `used` receives the bytes that took.
uint64_t CodedSamples(const std::vector<uint8_t>& stream, uint64_t n, size_t& used) {
    uint64_t samples = 0;
    size_t i = 0;
    while (i < stream.size() && samples < n) {
        if (stream[i] == 0x00 && i + 1 < stream.size()) {
            samples += stream[i + 1];
            i += 2;
        } else {
            samples += 1;
            i += 1;
        }
    }
    used = i;
    return samples;
}

// Whether the sample stream of the image record at `at` ends where the image's sample count N
// says: the writer codes exactly N samples, followed by the end code 02 02 unless the coded
// samples already take more than N - 2 bytes. (Older writers put the end code in place of the
// last two coded bytes instead; those streams, nearly as long as the samples, pass as well.)
// Empty when the stream is as a writer leaves it.
std::string CheckSampleStream(const DuzRecordCursor& cursor, int64_t at) {
    const int64_t body = at + 4;
    uint8_t bytesPerSample = 0;
    uint32_t lines = 0;
    uint32_t width = 0;
    uint32_t length = 0;
    if (!cursor.ReadBytes(body + 109, &bytesPerSample, 1) ||
        !cursor.ReadBytes(body + 110, &lines, 4) || !cursor.ReadBytes(body + 134, &width, 4)) {
        return "the image record cannot be read again";
    }
    const uint64_t n = uint64_t{lines} * width * bytesPerSample;
    const int64_t lengthAt = body + 142 + 8 * int64_t{width};
    if (n == 0 || !cursor.ReadBytes(lengthAt, &length, 4)) {
        return n == 0 ? "" : "the sample stream cannot be read again";
    }
    std::vector<uint8_t> stream(length);
    if (length != 0 && !cursor.ReadBytes(lengthAt + 4, stream.data(), length)) {
        return "the sample stream cannot be read again";
    }
    size_t used = 0;
    const uint64_t samples = CodedSamples(stream, n, used);
    const size_t rest = stream.size() - used;
    const bool endCode = rest == 2 && stream[used] == 0x02 && stream[used + 1] == 0x02;
    if (samples == n && ((rest == 0 && used + 2 > n) || (endCode && used + 2 <= n))) {
        return "";
    }
    const bool olderEnd = samples < n && length >= 2 && stream[length - 2] == 0x02 &&
                          stream[length - 1] == 0x02 && uint64_t{length} + 1 >= n &&
                          n - samples <= 255;
    if (olderEnd) {
        return "";
    }
    if (samples < n) {
        return "the sample stream of " + std::to_string(length) + " byte(s) codes only " +
               std::to_string(samples) + " of the image's " + std::to_string(n) + " samples";
    }
    if (samples > n) {
        return "the sample stream codes " + std::to_string(samples) +
               " samples, more than the image's " + std::to_string(n);
    }
    return "the sample stream goes on for " + std::to_string(rest) + " byte(s) after the image's " +
           std::to_string(n) + " samples";
}

// Folds the cursor's damage reports into the summary.
class DamageSink : public DuzRecordCursor::Reporter {
  public:
    DamageSink(DuzSummary& s, Walker& walker) : s_(s), walker_(walker) {}

    void OnDamage(const DuzRecordCursor::Damage& damage) override {
        // The image being gathered is complete if its records so far are 3, 4 and 5.
        walker_.Close();
        DuzDamage d;
        d.offset = damage.offset;
        d.resumedAt = damage.resumedAt;
        d.reason = damage.reason;
        d.ranOutOfData = damage.ranOutOfData;
        const int64_t end =
            damage.resumedAt >= 0 ? damage.resumedAt : static_cast<int64_t>(s_.fileSize);
        s_.unusableBytes += static_cast<uint64_t>(end - damage.offset);
        s_.damages.push_back(d);
    }

  private:
    DuzSummary& s_;
    Walker& walker_;
};

// Copies a sonar record into the image. A record that reads whole but does not fit the image
// (its line count differs from the image's) counts as damage, as if it had not read.
bool LoadRecord(const DuzRecordCursor& cursor, const DuzRecordCursor::Record& record,
                CTgtImg& image, DuzSummary& s, DamageSink& damages) {
    try {
        cursor.LoadInto(image);
        return true;
    } catch (const std::exception& e) {
        --s.records[record.type];
        DuzRecordCursor::Damage damage;
        damage.offset = record.offset;
        damage.resumedAt = record.end;
        damage.reason = "record at byte " + std::to_string(record.offset) + ": " + e.what();
        damages.OnDamage(damage);
        return false;
    }
}

DuzSummary::End EndOf(DuzRecordCursor::End end) {
    switch (end) {
        case DuzRecordCursor::End::kNoClosingMarker:
            return DuzSummary::End::kNoClosingMarker;
        case DuzRecordCursor::End::kCutOff:
            return DuzSummary::End::kCutOff;
        case DuzRecordCursor::End::kTrailingGarbage:
            return DuzSummary::End::kTrailingGarbage;
        case DuzRecordCursor::End::kGrowing:
            return DuzSummary::End::kGrowing;
        default:
            return DuzSummary::End::kClean;
    }
}

// Opens the cursor and checks the file header; null with the summary telling why when the file
// is no DUZ file. Raises when the file cannot be opened.
std::unique_ptr<DuzRecordCursor> OpenCursor(const std::string& path, DuzSummary& s,
                                            bool checkSamples) {
    std::unique_ptr<DuzRecordCursor> cursor;
    try {
        cursor.reset(new DuzRecordCursor(
            path, nullptr,
            checkSamples ? DuzRecordCursor::Samples::kDecode : DuzRecordCursor::Samples::kSkip));
    } catch (const DuzRecordCursor::OpenError& e) {
        throw std::runtime_error(e.what());
    } catch (const std::exception& e) {
        boost::system::error_code ignored;
        const uintmax_t size = boost::filesystem::file_size(path, ignored);
        s.fileSize = size == static_cast<uintmax_t>(-1) ? 0 : size;
        s.lastRecordEnd = std::min<int64_t>(static_cast<int64_t>(s.fileSize), kHeaderBytes);
        if (s.fileSize < static_cast<uint64_t>(kHeaderBytes)) {
            s.headerError = e.what();
            s.end = DuzSummary::End::kCutOff;
        } else {
            s.headerError = std::string("file header at byte 0: ") + e.what();
        }
        return nullptr;
    }
    s.fileSize = static_cast<uint64_t>(cursor->FileSize());
    s.lastRecordEnd = kHeaderBytes;
    if (cursor->FirstRecordOffset() != kHeaderBytes) {
        s.headerError = "the file kind text of the header ends at byte " +
                        std::to_string(cursor->FirstRecordOffset()) + ", not at byte 26";
        return nullptr;
    }
    s.headerOk = true;
    return cursor;
}

}  // namespace

DuzSummary WalkDuzFile(const std::string& path, DuzWalkSink* sink, bool checkSamples) {
    DuzSummary s;
    std::unique_ptr<DuzRecordCursor> cursor = OpenCursor(path, s, checkSamples);
    if (!cursor) {
        return s;
    }
    std::unique_ptr<CTgtImg> image(new CTgtImg());
    Walker walker(s, sink, *image);
    DamageSink damages(s, walker);
    cursor->SetReporter(&damages);
    DuzRecordCursor::Record record;
    while (cursor->Next(record)) {
        // A record ends the image being gathered before it changes the image.
        walker.Begin(record.type);
        ++s.records[record.type];
        RecordRead rr;
        rr.type = record.type;
        rr.begin = record.offset;
        rr.end = record.end;
        if (record.type == CRecordHeader::eSensorRecord) {
            walker.Sensor(rr);
        } else if (!LoadRecord(*cursor, record, *image, s, damages)) {
            continue;
        } else {
            walker.Sonar(rr);
        }
        if (checkSamples && record.type == CRecordHeader::eTargetImageRecord) {
            std::string problem = CheckSampleStream(*cursor, record.offset);
            if (!problem.empty()) {
                s.warnings.push_back({s.images, record.offset, std::move(problem)});
            }
        }
    }
    walker.Close();
    s.end = EndOf(cursor->GetEnd());
    s.lastRecordEnd = cursor->LastRecordEnd();
    return s;
}

}  // namespace ovx4tool
