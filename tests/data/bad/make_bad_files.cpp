// Writes the corpus of damaged DUZ files beside itself and the table of what each must give
// (expected.txt). Every file is made from one whole recording by a single kind of damage, so
// what a sound reader gets out of it follows from how it was made: the images that lie whole
// before the damage are readable, a header that is not a DUZ header is refused.
//
// Built by the fuzz project (target make_bad_files); run once and commit the result:
//   make_bad_files tests/data/bad
//
// The whole recording: file header; image 1 (records 2, 3, 4, 5, with two targets and a zoom
// image); one sensor record (a client record with two key/values); images 2 and 3 like image 1;
// the closing end marker.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/archive/binary_oarchive.hpp>
#include <boost/filesystem.hpp>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogsensor.h"
#include "seed_builders.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned int kLines = 10;
constexpr unsigned int kBeams = 8;

struct Record {
    unsigned int type;
    std::size_t begin;  // offset of the record header
    std::size_t body;   // offset of the body
    std::size_t end;    // one past the end marker
};

std::uint32_t U32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::uint16_t U16(const Bytes& b, std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

CSensorClient ClientRecord() {
    CSensorClient client;
    client.keyValues.resize(2);
    client.keyValues[0].key = CMFC_CString("depth");
    client.keyValues[0].value = 12.5;
    client.keyValues[1].key = CMFC_CString("heading");
    client.keyValues[1].value = 270.0;
    return client;
}

// Bytes of a sensor body (type byte and fields) as the writer stores it.
std::size_t SensorBodyBytes(CSensorInfo& sensor) {
    std::ostringstream out(std::ios::binary);
    {
        boost::archive::binary_oarchive ar(out, boost::archive::no_header);
        sensor.Serialize(ar);
    }
    return 1 + out.str().size();
}

// Walks the records of a whole recording written by this program.
std::vector<Record> Walk(const Bytes& b, std::size_t sensorBody) {
    std::vector<Record> records;
    std::size_t at = 26;
    while (b.size() - at > 2) {
        Record r{U16(b, at), at, at + 4, 0};
        std::size_t body = 0;
        switch (r.type) {
            case 1:
                body = sensorBody;
                break;
            case 2:
                body = 4 + 20 * U32(b, r.body);
                break;
            case 3: {
                const std::uint32_t width = U32(b, r.body + 134);
                const std::uint64_t n =
                    std::uint64_t{U32(b, r.body + 110)} * width * b[r.body + 109];
                body = 146 + 8 * width + (n != 0 ? 4 + U32(b, r.body + 142 + 8 * width) : 0);
                break;
            }
            case 4:
                body = 12 + U32(b, r.body + 8) + 4 * U32(b, r.body + 12);
                break;
            case 5:
                body = b[r.body + 10] == 0 ? 11 : 63 + U32(b, r.body + 39) * U32(b, r.body + 59);
                break;
            default:
                throw std::runtime_error("unexpected record type in the recording");
        }
        r.end = r.body + body + 2;
        records.push_back(r);
        at = r.end;
    }
    return records;
}

Bytes Recording(const std::string& scratch) {
    {
        CECD_OutputFile out(scratch.c_str(), nullptr, false, 100);
        CTgtImg image;
        for (unsigned int i = 0; i < 3; ++i) {
            ovx4fuzz::FillImage(image, kLines, kBeams, 1000.0 + 0.25 * i, 2, true, i + 1);
            if (!out.WriteTargetImage(image)) {
                throw std::runtime_error("cannot write the recording");
            }
            if (i == 0) {
                CSensorClient client = ClientRecord();
                out.WriteSensorRecord(&client);
            }
        }
    }
    std::ifstream in(scratch, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Case {
    std::string name;
    Bytes bytes;
    std::string outcome;  // "images N" or "error <text the opening error begins with>"
};

Bytes Cut(const Bytes& b, std::size_t size) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(size));
}
Bytes Flip(Bytes b, std::size_t byte, unsigned int bit) {
    b.at(byte) ^= static_cast<std::uint8_t>(1u << bit);
    return b;
}
// Flips bit 20 of the u32 at `at`: a count a million larger than it was.
Bytes FlipCount32(const Bytes& b, std::size_t at) {
    return Flip(b, at + 2, 4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_bad_files <dir>\n";
        return 2;
    }
    const std::string dir = argv[1];
    try {
        const std::string scratch = dir + "/.recording.tmp";
        const Bytes whole = Recording(scratch);
        std::remove(scratch.c_str());
        CSensorClient client = ClientRecord();
        const std::vector<Record> r = Walk(whole, SensorBodyBytes(client));
        // r: 0-3 image 1 (2, 3, 4, 5), 4 sensor, 5-8 image 2, 9-12 image 3.
        if (r.size() != 13 || r[4].type != 1 || r[12].end + 2 != whole.size()) {
            throw std::runtime_error("the recording is not laid out as expected");
        }
        const Record& t2 = r[5];
        const Record& t3 = r[6];
        const Record& t4 = r[7];
        const Record& t5 = r[8];
        const std::size_t width = U32(whole, t3.body + 134);
        // The client record's key count follows the type byte and the base fields (two bytes,
        // the empty text's four, a word and the 8-byte value).
        const std::size_t keyCount = r[4].body + 1 + 1 + 1 + 4 + 2 + 8;
        if (U32(whole, keyCount) != 2) {
            throw std::runtime_error("the sensor record is not laid out as expected");
        }

        Bytes headerOnly(whole.begin(), whole.begin() + 26);
        headerOnly.push_back(0xDE);
        headerOnly.push_back(0xDE);
        const std::string foreignText =
            "This is a plain text file that happens to be named like a recording.\n";
        const Bytes foreign(foreignText.begin(), foreignText.end());

        const std::vector<Case> cases = {
            {"whole.duz", whole, "images 3"},
            {"empty.duz", {}, "error No data in the file."},
            {"header_only.duz", headerOnly, "error No data in the file."},
            {"foreign.duz", foreign, "error File header version is incorrect"},
            {"wrong_version_first.duz", Flip(whole, 0, 0),
             "error File header version is incorrect"},
            {"wrong_version_second.duz", Flip(whole, 3, 4),
             "error File header version is incorrect"},
            {"header_text_not_unicode.duz", Flip(whole, 5, 0), "error Not unicode"},
            // Cut off: at record boundaries, and inside records.
            {"cut_no_closing_marker.duz", Cut(whole, whole.size() - 2), "images 3"},
            {"cut_half_closing_marker.duz", Cut(whole, whole.size() - 1), "images 3"},
            {"cut_after_image2.duz", Cut(whole, r[8].end), "images 2"},
            {"cut_after_sensor.duz", Cut(whole, r[4].end), "images 1"},
            {"cut_in_record_header.duz", Cut(whole, r[9].begin + 2), "images 2"},
            {"cut_in_image3_samples.duz", Cut(whole, r[10].body + 160), "images 2"},
            {"cut_in_image2_zoom.duz", Cut(whole, t5.body + 20), "images 1"},
            {"cut_in_sensor.duz", Cut(whole, r[4].body + 10), "images 1"},
            // A count of image 2 (or of the sensor record before it) a million too large: the
            // reader refuses the record, skips the stretch up to the next record that starts an
            // image and reads on, so images 1 and 3 are readable (all three when the damage lies
            // in the sensor record between images).
            {"count_targets.duz", FlipCount32(whole, t2.body), "images 2 recorded 0,2 damaged 1"},
            {"count_lines.duz", FlipCount32(whole, t3.body + 110),
             "images 2 recorded 0,2 damaged 1"},
            {"count_beams.duz", FlipCount32(whole, t3.body + 134),
             "images 2 recorded 0,2 damaged 1"},
            {"count_compressed.duz", FlipCount32(whole, t3.body + 142 + 8 * width),
             "images 2 recorded 0,2 damaged 1"},
            {"count_ext_header.duz", FlipCount32(whole, t4.body + 8),
             "images 2 recorded 0,2 damaged 1"},
            {"count_ext_lines.duz", FlipCount32(whole, t4.body + 12),
             "images 2 recorded 0,2 damaged 1"},
            {"count_ext_entry_size.duz", Flip(whole, t4.body + 16, 2),
             "images 2 recorded 0,2 damaged 1"},
            {"count_zoom_lines.duz", FlipCount32(whole, t5.body + 39),
             "images 2 recorded 0,2 damaged 1"},
            {"count_zoom_width.duz", FlipCount32(whole, t5.body + 59),
             "images 2 recorded 0,2 damaged 1"},
            {"count_sensor_keys.duz", FlipCount32(whole, keyCount), "images 3 damaged 1"},
            // The bearing count is a value, not a count that drives reading: all three images
            // stay readable.
            {"count_bearings.duz", Flip(whole, t3.body + 52, 6), "images 3"},
            // Record headers of image 2 that do not match.
            {"record_version.duz", Flip(whole, t3.begin + 2, 0), "images 2 recorded 0,2 damaged 1"},
            {"record_type.duz", Flip(whole, t3.begin, 3), "images 2 recorded 0,2 damaged 1"},
            // The file kind text claims 137 units instead of 9: the header reads, but the
            // records no longer start where the reader looks for them; it finds them again at
            // image 2.
            {"header_text_length.duz", Flip(whole, 7, 7), "images 2 recorded 1,2 damaged 1"},
        };
        std::ofstream table(dir + "/expected.txt", std::ios::trunc);
        table << "# Damaged DUZ files (made by make_bad_files.cpp) and what reading each gives:\n"
                 "# images N: the file opens and exactly N images index and read;\n"
                 "#   recorded I,J: they are these images of the recording (0-based; else 0 to "
                 "N-1);\n"
                 "#   damaged S: indexing crossed S damaged stretches in the middle of the file;\n"
                 "# error TEXT: opening fails with an error whose text begins with TEXT.\n";
        for (const Case& c : cases) {
            std::ofstream out(dir + "/" + c.name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.bytes.data()),
                      static_cast<std::streamsize>(c.bytes.size()));
            table << c.name << " " << c.outcome << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "make_bad_files: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
