#include "ovx4/duz_walk.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "DUZLogDataTypes/ecdlogmisc.h"
#include "DUZLogDataTypes/ecdlogsensor.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace ovx4tool {

namespace {

constexpr int64_t kHeaderBytes = 26;

bool LooksLikeRecordHeader(const uint8_t* p) {
    const uint32_t type = static_cast<uint32_t>(p[0] | (p[1] << 8));
    const uint16_t version = static_cast<uint16_t>(p[2] | (p[3] << 8));
    return type >= 1 && type <= 5 && version == CRecordHeader::VersionWordFor(type);
}

struct RecordRead {
    uint32_t type = 0;
    int64_t begin = 0;
    int64_t end = 0;
};

// Reads whole records at given offsets. The record bodies are kept so that their blocks are
// reused from one record to the next.
class RecordReader {
  public:
    RecordReader(std::ifstream& in, int64_t size) : in_(in), size_(size) {}

    // Reads the record at pos, into image when it is not null. On failure returns false with the
    // reason in *error; *ranOut tells whether the end of the file cut the record short.
    bool ReadAt(int64_t pos, CTgtImg* image, RecordRead* out, std::string* error, bool* ranOut) {
        *ranOut = false;
        out->begin = pos;
        if (size_ - pos < 4) {
            *ranOut = true;
            *error = "only " + std::to_string(size_ - pos) + " byte(s) left at byte " +
                     std::to_string(pos) + ", too few for a record";
            return false;
        }
        in_.clear();
        if (in_.rdbuf()->pubseekpos(pos, std::ios::in) != std::streampos(pos)) {
            *error = "cannot seek to byte " + std::to_string(pos);
            return false;
        }
        std::string stage = "record header";
        try {
            boost::archive::binary_iarchive ar(*in_.rdbuf(), boost::archive::no_header);
            CRecordHeader header;
            header.serialize(ar, 0);
            out->type = header.recordType;
            stage = "body of the type " + std::to_string(out->type) + " record";
            switch (out->type) {
                case 1: {
                    uint8_t code = 0;
                    DuzRead(ar, code);
                    std::unique_ptr<CSensorInfo> sensor(
                        CSensorInfo::Create(static_cast<CSensorInfo::ESensorType>(code)));
                    if (!sensor) {
                        *error = "sensor record at byte " + std::to_string(pos) +
                                 " has the unknown sensor type code " + std::to_string(code);
                        return false;
                    }
                    if (!sensor->Serialize(ar)) {
                        // Serialize reports only that the stream failed; find out whether it
                        // was the end of the file.
                        *ranOut = in_.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in) >=
                                  std::streampos(size_);
                        *error = "sensor record at byte " + std::to_string(pos) +
                                 (*ranOut ? " is cut short by the end of the file"
                                          : " has a damaged body");
                        return false;
                    }
                    break;
                }
                case 2:
                    target_.serialize(ar, 0);
                    if (image != nullptr) {
                        image->LoadFromDUZRecord(target_);
                    }
                    break;
                case 3:
                    image_.serialize(ar, 0);
                    if (image != nullptr) {
                        image->LoadFromDUZRecord(image_);
                    }
                    break;
                case 4:
                    extension_.load(ar, 0);
                    if (image != nullptr) {
                        image->LoadFromDUZRecord(extension_);
                    }
                    break;
                case 5:
                    // Zoom samples come at the sample size of the image record before them.
                    zoom_.bytesPerSample = image_.bytesPerSample;
                    zoom_.serialize(ar, 0);
                    if (image != nullptr) {
                        image->LoadFromDUZRecord(zoom_);
                    }
                    break;
                default:
                    break;  // the header check admits only types 1 to 5
            }
            stage = "end marker of the type " + std::to_string(out->type) + " record";
            uint16_t marker = 0;
            DuzRead(ar, marker);
            out->end =
                static_cast<int64_t>(in_.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
            if (marker != kDuzEndMarker) {
                char buf[96];
                std::snprintf(buf, sizeof(buf), "end marker at byte %lld is %02X %02X, not DE DE",
                              static_cast<long long>(out->end - 2), marker & 0xFF, marker >> 8);
                *error = "record at byte " + std::to_string(pos) + ": " + buf;
                return false;
            }
            return true;
        } catch (const boost::archive::archive_exception& e) {
            if (e.code == boost::archive::archive_exception::input_stream_error) {
                *ranOut = true;
                *error = stage + " at byte " + std::to_string(pos) +
                         " is cut short by the end of the file";
            } else {
                *error = stage + " at byte " + std::to_string(pos) + ": " + e.what();
            }
        } catch (const std::exception& e) {
            *error = stage + " at byte " + std::to_string(pos) + ": " + e.what();
        }
        return false;
    }

    // Reads `count` raw bytes at pos into buf; false when the file holds fewer.
    bool ReadRaw(int64_t pos, uint8_t* buf, size_t count) {
        in_.clear();
        if (in_.rdbuf()->pubseekpos(pos, std::ios::in) != std::streampos(pos)) {
            return false;
        }
        return in_.rdbuf()->sgetn(reinterpret_cast<char*>(buf),
                                  static_cast<std::streamsize>(count)) ==
               static_cast<std::streamsize>(count);
    }

    // The first offset at or after `from` where a whole record starts that is followed by
    // another record header, by the closing end marker or by the end of the file; -1 if none.
    int64_t Resynchronise(int64_t from) {
        constexpr size_t kChunk = 1 << 20;
        std::vector<uint8_t> chunk;
        CTgtImg* noImage = nullptr;
        for (int64_t base = from; base + 4 <= size_;) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, size_ - base));
            chunk.resize(want);
            if (!ReadRaw(base, chunk.data(), want)) {
                return -1;
            }
            for (size_t i = 0; i + 4 <= want; ++i) {
                if (!LooksLikeRecordHeader(&chunk[i])) {
                    continue;
                }
                const int64_t q = base + static_cast<int64_t>(i);
                RecordRead rr;
                std::string err;
                bool ranOut = false;
                if (!ReadAt(q, noImage, &rr, &err, &ranOut)) {
                    continue;
                }
                const int64_t left = size_ - rr.end;
                uint8_t next[4] = {0, 0, 0, 0};
                if (left == 0) {
                    return q;
                }
                if (left == 2 && ReadRaw(rr.end, next, 2) && next[0] == 0xDE && next[1] == 0xDE) {
                    return q;
                }
                if (left >= 4 && ReadRaw(rr.end, next, 4) && LooksLikeRecordHeader(next)) {
                    return q;
                }
            }
            if (want < kChunk) {
                break;
            }
            base += static_cast<int64_t>(want) - 3;  // overlap: a header may straddle chunks
        }
        return -1;
    }

  private:
    std::ifstream& in_;
    int64_t size_;
    CTargetRecordDUZType2 target_;
    CTargetImageRecordDUZType3 image_;
    CPingExtRecordDUZType4 extension_;
    CAcousticZoomRecordDUZType5 zoom_;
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
        if (type == 1 || (g_.open && ((g_.types & (1u << type)) != 0 || type == 2))) {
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
        if (rr.type == 3) {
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
        const unsigned need = (1u << 3) | (1u << 4) | (1u << 5);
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

}  // namespace

DuzSummary WalkDuzFile(const std::string& path, DuzWalkSink* sink) {
    DuzSummary s;
    std::ifstream in(path, std::ios::binary | std::ios::in);
    if (!in) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    in.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(in.tellg());
    if (size < 0) {
        throw std::runtime_error("cannot measure " + path);
    }
    s.fileSize = static_cast<uint64_t>(size);
    s.lastRecordEnd = std::min<int64_t>(size, kHeaderBytes);
    if (size < kHeaderBytes) {
        s.headerError = "the file has " + std::to_string(size) +
                        " bytes, fewer than the 26 bytes of a DUZ file header";
        s.end = DuzSummary::End::kCutOff;
        return s;
    }
    try {
        in.seekg(0);
        boost::archive::binary_iarchive ar(*in.rdbuf(), boost::archive::no_header);
        CLogFileHeader header;
        header.serialize(ar, 0);
        const int64_t after = static_cast<int64_t>(in.rdbuf()->pubseekoff(0, std::ios::cur));
        if (after != kHeaderBytes) {
            s.headerError = "the file kind text of the header ends at byte " +
                            std::to_string(after) + ", not at byte 26";
            return s;
        }
    } catch (const std::exception& e) {
        s.headerError = std::string("file header at byte 0: ") + e.what();
        return s;
    }
    s.headerOk = true;

    std::unique_ptr<CTgtImg> image(new CTgtImg());
    RecordReader reader(in, size);
    Walker walker(s, sink, *image);
    int64_t pos = kHeaderBytes;
    for (;;) {
        const int64_t left = size - pos;
        if (left == 0) {
            s.end = DuzSummary::End::kNoClosingMarker;
            break;
        }
        if (left == 2) {
            uint8_t m[2] = {0, 0};
            if (reader.ReadRaw(pos, m, 2) && m[0] == 0xDE && m[1] == 0xDE) {
                s.end = DuzSummary::End::kClean;
                break;
            }
        }
        uint8_t head[4] = {0, 0, 0, 0};
        if (left >= 4 && reader.ReadRaw(pos, head, 4) && LooksLikeRecordHeader(head)) {
            walker.Begin(static_cast<uint32_t>(head[0] | (head[1] << 8)));
        }
        RecordRead rr;
        std::string error;
        bool ranOut = false;
        if (reader.ReadAt(pos, image.get(), &rr, &error, &ranOut)) {
            ++s.records[rr.type];
            if (rr.type == 1) {
                walker.Sensor(rr);
            } else {
                walker.Sonar(rr);
            }
            pos = rr.end;
            s.lastRecordEnd = pos;
            continue;
        }
        // The image being gathered is complete if its records so far are 3, 4 and 5.
        walker.Close();
        DuzDamage d;
        d.offset = pos;
        d.reason = error;
        d.ranOutOfData = ranOut;
        if (left == 2) {
            d.reason = "the last 2 bytes at byte " + std::to_string(pos) +
                       " are not the closing end marker DE DE";
            d.ranOutOfData = false;
        }
        const int64_t resume = left > 4 ? reader.Resynchronise(pos + 1) : -1;
        if (resume >= 0) {
            d.resumedAt = resume;
            s.unusableBytes += static_cast<uint64_t>(resume - pos);
            s.damages.push_back(d);
            pos = resume;
            continue;
        }
        // Nothing whole follows: a record that began well was cut short by the end of the file
        // (its reader may have noticed that only as a length reaching past the end).
        if (left >= 4 && LooksLikeRecordHeader(head)) {
            d.ranOutOfData = true;
        }
        s.unusableBytes += static_cast<uint64_t>(left);
        s.damages.push_back(d);
        s.end = d.ranOutOfData ? DuzSummary::End::kCutOff : DuzSummary::End::kTrailingGarbage;
        break;
    }
    walker.Close();
    return s;
}

}  // namespace ovx4tool
