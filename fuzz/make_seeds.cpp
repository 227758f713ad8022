// Writes the seed corpora of the fuzz targets into <dir>/packets, <dir>/records, <dir>/files
// and <dir>/samples: complete pings (with zoom, with lost lines, of two sonars), every record
// body, small DUZ files as the writer makes them, and coded image samples. Usage: make_seeds <dir>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <boost/archive/binary_oarchive.hpp>
#include <boost/filesystem.hpp>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogmisc.h"
#include "DUZLogDataTypes/ecdlogsensor.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "fuzz_input.h"
#include "seed_builders.h"

using namespace ovx4fuzz;

namespace {

// Truncating lets a rerun replace old seeds. The stream makes no directories, so main creates them
// before a writer gets here.
void Save(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Returns one fuzz_duz_records entry: the kind byte, then whatever `write` puts into a Boost
// archive in memory. The writers call serialize or save themselves, because ar << object could add
// Boost's own class and version data to the body.
template <class Write>
Bytes Record(RecordKind kind, Write&& write) {
    std::ostringstream out(std::ios::binary);
    {
        // no_header leaves out the archive signature, so the body follows the kind byte directly.
        // The inner scope destroys the archive before the bytes are taken from `out`, so nothing
        // written on closing is missed.
        boost::archive::binary_oarchive ar(out, boost::archive::no_header);
        write(ar);
    }
    const std::string s = out.str();
    Bytes b{kind};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

void WritePackets(const std::string& dir) {
    Bytes one;
    Step(one, 3, Status(1));
    AppendPing(one, 1, 7, 10, 32);
    Step(one, kOpBuild);
    Save(dir + "/one_ping", one);

    Bytes zoom;
    Step(zoom, 3, Status(1));
    // The empty braces mean no lost lines. The flag opens the ping with kOpRequestZoomPing and
    // puts a zoom head, 8 zoom lines and two zoom tails ahead of the ordinary tails.
    AppendPing(zoom, 1, 8, 8, 32, {}, true);
    Step(zoom, kOpBuild);
    Save(dir + "/zoom_ping", zoom);

    Bytes lost;
    AppendPing(lost, 1, 9, 12, 16, {3, 4, 11});
    Step(lost, kOpBuild);
    Save(dir + "/lost_lines", lost);

    Bytes filtered;
    AppendPing(filtered, 1, 10, 6, 16);
    Step(filtered, kOpBuild);
    // The target takes byte 0 modulo 3 as the type and byte 1 modulo 8 as the level, so this is
    // type 1 at level 3. A step with fewer than two bytes does nothing.
    Step(filtered, kOpFilter, Bytes{1, 3});
    AppendPing(filtered, 1, 11, 6, 16);
    Step(filtered, kOpBuild);
    Step(filtered, kOpFilter, Bytes{2, 5});
    Save(dir + "/filtered", filtered);

    // Pings that are never built fill the pool; the next ones are dropped.
    Bytes full;
    // No build step may stand inside this loop: it would empty the queue after each ping, and the
    // pings would no longer pile up.
    for (int p = 0; p < 12; ++p) {
        AppendPing(full, 2, static_cast<std::uint8_t>(p), 3, 8);
    }
    Step(full, kOpBuild);
    Save(dir + "/pool_full", full);

    Bytes shortOnes;
    // Parentheses give five zero bytes; Bytes{5, 0} would be two. Five is below the 12 bytes of
    // the smallest packet the seed builders make. Type 3 reaches the status decoder, the others
    // the receive buffer.
    for (std::uint8_t type : {0, 1, 2, 3, 10, 28, 29, 30, 31}) {
        Step(shortOnes, type, Bytes(5, 0));
    }
    Save(dir + "/short_packets", shortOnes);
}

void WriteRecords(const std::string& dir) {
    Save(dir + "/string", Record(kKindString, [](auto& ar) {
             CMFC_CString s("Main Data");
             s.serialize(ar, 0);
         }));
    Save(dir + "/string_long", Record(kKindString, [](auto& ar) {
             CMFC_CString s(std::string(300, 'x').c_str());
             s.serialize(ar, 0);
         }));
    Save(dir + "/keyvalue", Record(kKindKeyValue, [](auto& ar) {
             CKeyValue kv;
             kv.key = CMFC_CString("depth");
             kv.value = 12.5;
             kv.serialize(ar, 0);
         }));
    Save(dir + "/record_header", Record(kKindRecordHeader, [](auto& ar) {
             CRecordHeader h(CRecordHeader::eTargetImageRecord);
             h.serialize(ar, 0);
         }));
    Save(dir + "/file_header", Record(kKindFileHeader, [](auto& ar) {
             CLogFileHeader h;
             h.serialize(ar, 0);
         }));
    for (unsigned int code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 19u}) {
        std::unique_ptr<CSensorInfo> s(
            CSensorInfo::Create(static_cast<CSensorInfo::ESensorType>(code)));
        // Create can return null for a code; that code then gets no seed file.
        if (!s) {
            continue;
        }
        if (auto* client = dynamic_cast<CSensorClient*>(s.get())) {
            client->keyValues.resize(2);
            client->keyValues[0].key = CMFC_CString("a");
        }
        if (auto* binary = dynamic_cast<CSensorClientBinaryData*>(s.get())) {
            const std::uint8_t block[5] = {1, 2, 3, 4, 5};
            binary->SetData(block, 5);
        }
        Save(dir + "/sensor_" + std::to_string(code), Record(kKindSensor, [&](auto& ar) {
                 // The type code comes from the object, while the file name uses the loop's code.
                 // The end marker must follow the sensor's fields.
                 const std::uint8_t type = static_cast<std::uint8_t>(s->sensorType);
                 DuzWrite(ar, type);
                 s->Serialize(ar);
                 DuzWriteEndMarker(ar);
             }));
    }
    CTgtImg image;
    // One image serves the next four records, with SaveToDUZRecord chosen by the record's type.
    // The 3 targets and the 6 by 4 zoom image give the type 2 and type 5 bodies something to hold.
    FillImage(image, 12, 8, 1000.0, 3, true);
    Save(dir + "/targets", Record(kKindTargets, [&](auto& ar) {
             CTargetRecordDUZType2 rec;
             image.SaveToDUZRecord(rec);
             rec.serialize(ar, 0);
         }));
    Save(dir + "/image", Record(kKindImage, [&](auto& ar) {
             CTargetImageRecordDUZType3 rec;
             image.SaveToDUZRecord(rec);
             rec.serialize(ar, 0);
         }));
    Save(dir + "/ping_ext", Record(kKindPingExt, [&](auto& ar) {
             CPingExtRecordDUZType4 rec;
             image.SaveToDUZRecord(rec);
             rec.save(ar, 0);
         }));
    Save(dir + "/zoom", Record(kKindZoom, [&](auto& ar) {
             CAcousticZoomRecordDUZType5 rec;
             image.SaveToDUZRecord(rec);
             rec.serialize(ar, 0);
         }));
    CTgtImg plain;
    FillImage(plain, 4, 4, 1.0);
    Save(dir + "/zoom_none", Record(kKindZoom, [&](auto& ar) {
             CAcousticZoomRecordDUZType5 rec;
             plain.SaveToDUZRecord(rec);
             rec.serialize(ar, 0);
         }));
}

// A DUZ file of `count` images as the recorder writes it.
void WriteFile(const std::string& path, unsigned int count, unsigned int targets, bool zoom,
               bool sensors) {
    CECD_OutputFile out(path.c_str(), nullptr, false, 100);
    CTgtImg image;
    for (unsigned int i = 0; i < count; ++i) {
        // The image is refilled in place. The seed i + 1 changes the samples and is also the sonar
        // id, so three images get ids 1, 2, 3 and times 1000.0, 1000.25, 1000.5.
        FillImage(image, 10, 8, 1000.0 + 0.25 * i, targets, zoom, i + 1);
        out.WriteTargetImage(image);
        if (sensors) {
            CSensorPos pos;
            out.WriteSensorRecord(&pos);
            CSensorSOS sos;
            out.WriteSensorRecord(&sos);
        }
    }
}

void WriteFiles(const std::string& dir) {
    WriteFile(dir + "/one_image.duz", 1, 0, false, false);
    WriteFile(dir + "/three_images.duz", 3, 0, false, false);
    WriteFile(dir + "/targets.duz", 2, 2, false, false);
    WriteFile(dir + "/zoom.duz", 2, 0, true, false);
    WriteFile(dir + "/sensors.duz", 3, 0, false, true);
}

// Image samples coded as a recording codes them: quiet water with short runs, a dense frame, long
// runs between single echoes, and the first of them cut inside its samples.
void WriteSampleStreams(const std::string& dir) {
    const auto coded = [](const Bytes& samples) {
        // CompressBlock is not told the size of `out`, so the room must be there beforehand; the
        // coded length it returns then trims the vector.
        Bytes out(samples.size() + 2);
        out.resize(CTargetImageRecordDUZType3::CompressBlock(samples.data(), samples.size(),
                                                             out.data(), 3));
        return out;
    };
    const auto frame = [](std::size_t n, unsigned every, unsigned period) {
        Bytes samples(n);
        for (std::size_t k = 0; k < n; ++k) {
            // With every = 3 and period = 11, samples 0 to 2 are echoes of 40, 41 and 42, samples
            // 3 to 10 are background of 0 to 2, and sample 11 is an echo of 51.
            samples[k] = static_cast<std::uint8_t>(k % period < every ? 40 + k % 200 : k % 3);
        }
        return samples;
    };
    const Bytes quiet = frame(4000, 3, 11);
    Save(dir + "/quiet", SampleStream(quiet.size(), coded(quiet)));
    const Bytes dense = frame(3000, 5, 7);
    Save(dir + "/dense", SampleStream(dense.size(), coded(dense)));
    const Bytes runs = frame(6000, 1, 300);
    Save(dir + "/long_runs", SampleStream(runs.size(), coded(runs)));
    const Bytes cut = coded(quiet);
    // The header still announces 4000 samples, but only 701 coded bytes follow. The coded frame
    // must be at least that long, or the end iterator would lie outside it; check this when
    // changing `quiet` or the coding.
    Save(dir + "/cut", SampleStream(quiet.size(), Bytes(cut.begin(), cut.begin() + 701)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_seeds <dir>\n";
        return 2;
    }
    const std::string root = argv[1];
    for (const char* sub : {"packets", "records", "files", "samples"}) {
        boost::filesystem::create_directories(root + "/" + sub);
    }
    // An exception from a writer ends the run with status 1, as against 2 for a wrong call. Seeds
    // saved before it stay on disk.
    try {
        WritePackets(root + "/packets");
        WriteRecords(root + "/records");
        WriteFiles(root + "/files");
        WriteSampleStreams(root + "/samples");
    } catch (const std::exception& e) {
        std::cerr << "make_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
