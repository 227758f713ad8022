// A whole DUZ file from arbitrary bytes: it is opened, indexed, and every indexed image and
// every sensor record is read, first through one reader and then through a playback list of
// the file twice over (as playback would). Input form: the file's bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "DUZLogDataTypes/ecdlogsensor.h"
#include "DUZLogDataTypes/ecdlogtargetimage.h"

namespace {

// Images read per input at most; the index is bounded by the input anyway.
constexpr unsigned int kMaxImages = 4096;

const std::string& ScratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr ? dir : "/tmp") + "/ovx4-fuzz-file-" +
               std::to_string(::getpid()) + ".duz";
    }();
    return path;
}

void DrainSensors(CSensorInfo* first, auto next) {
    for (CSensorInfo* s = first; s != nullptr; s = next()) {
        delete s;
    }
}

void ReadWithOneReader(const std::string& path) {
    CECD_InputFile::SigFileInfoSignalType signal;
    unsigned int reported = 0;
    signal.connect([&](CECD_InputFile::SInputFileInfo info) { reported = info.numImages; });
    std::unique_ptr<CECD_InputFile> reader;
    try {
        reader = std::make_unique<CECD_InputFile>(path.c_str(), signal);
    } catch (const std::exception&) {
        return;  // refused at opening: no data, or a foreign header
    }
    reader->WaitForFileInfo();
    const unsigned int n = reader->GetNumImages();
    if (reported > n) {
        __builtin_trap();  // a notification announced images the index does not hold
    }
    CTgtImg image;
    for (unsigned int i = 0; i < n && i < kMaxImages; ++i) {
        try {
            unsigned int interval = 0;
            reader->GetTargetImage(i, image, interval);
        } catch (const std::exception&) {
        }
        try {
            DrainSensors(reader->GetFirstSensorRecord(i),
                         [&] { return reader->GetNextSensorRecord(); });
        } catch (const std::exception&) {
        }
    }
    // Backwards as well: every read after a failed one must seek afresh.
    for (unsigned int i = n; i-- > 0 && n - i <= 8;) {
        try {
            unsigned int interval = 0;
            reader->GetTargetImage(i, image, interval);
        } catch (const std::exception&) {
        }
    }
    unsigned int interval = 7;
    if (reader->GetTargetImage(n, image, interval) || interval != 0) {
        __builtin_trap();  // past the index: false and interval 0
    }
}

void ReadWithList(const std::string& path) {
    CECD_InputFileList::SigFileIndex fileIndex;
    CECD_InputFileList::SigListInfo listInfo;
    CECD_InputFileList::SigStatus status;
    CECD_InputFileList list({path, path}, &fileIndex, &listInfo, &status);
    list.WaitForFileListInfo();
    CTgtImg image;
    for (unsigned int frame = 0; frame < kMaxImages; ++frame) {
        unsigned int interval = 0;
        try {
            if (!list.GetTargetImage(frame, image, interval)) {
                break;
            }
        } catch (const std::exception&) {
        }
        try {
            DrainSensors(list.GetFirstSensorRecord(frame),
                         [&] { return list.GetNextSensorRecord(); });
        } catch (const std::exception&) {
        }
    }
    for (unsigned int file = 0; file < 3; ++file) {
        try {
            (void)list.GetFileStartPosition(file);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = ScratchPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ReadWithOneReader(path);
    ReadWithList(path);
    return 0;
}
