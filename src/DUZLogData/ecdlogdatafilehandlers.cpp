#include "DUZLogData/ecdlogdatafilehandlers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/bind/bind.hpp>
#include <boost/filesystem.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/throw_exception.hpp>

#include "DUZLogDataTypes/Time80.h"

namespace fs = boost::filesystem;

namespace {

// The archives move raw bytes only: no signature of their own and no locale of their own.
constexpr unsigned int kArchiveFlags = boost::archive::no_header | boost::archive::no_codecvt;

// A file holding nothing but its header and the closing end marker.
constexpr std::int64_t kEmptyFileBytes = 28;

// Directory and leaf joined by one separator; an empty directory means the current one.
std::string joinPath(const std::string& directory, const std::string& leaf) {
    if (directory.empty()) {
        return leaf;
    }
    if (directory.back() == '/') {
        return directory + leaf;
    }
    return directory + "/" + leaf;
}

// Whether anything exists at `name`. Any failure other than "not found" is raised.
bool existsAt(const std::string& name) {
    return fs::status(fs::path(name)).type() != fs::file_not_found;
}

// The first of <dir>/<stem>_2<ext>, <dir>/<stem>_3<ext>, ... at which nothing exists.
std::string firstFreeSuffixedName(const std::string& taken) {
    const fs::path path(taken);
    const std::string directory = path.parent_path().string();
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    for (unsigned long long n = 2;; ++n) {
        std::string candidate =
            joinPath(directory, stem + "_" + boost::lexical_cast<std::string>(n) + extension);
        if (!existsAt(candidate)) {
            return candidate;
        }
    }
}

// Offset of the next byte a buffer delivers or accepts; -1 when it cannot tell.
std::int64_t bufferPosition(std::streambuf& buffer, std::ios_base::openmode which) {
    return static_cast<std::int64_t>(buffer.pubseekoff(0, std::ios_base::cur, which));
}

// Recorded gap in ms between two ping times (seconds), truncated to 64 bits and kept as its low
// 32 bits; a gap that no 64-bit integer holds (damaged times) counts as 0.
// Ping times of today (about 1.5e9 s since 1980) are held to about 0.2 us, so a gap of exactly
// 50 ms often comes out as 49.9999 ms; a microsecond away from zero is added before truncating
// so that such a gap still counts as 50 ms (and a backward one as -50) and playback keeps the
// recorded pace.
std::uint32_t intervalMs(double pingTime, double previousPingTime) {
    constexpr double kTimeResolutionMs = 0.001;
    const double exact = (pingTime - previousPingTime) * 1000.0;
    const double ms = exact + std::copysign(kTimeResolutionMs, exact);
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.2e18) {
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(ms)));
}

// The record types met since an image began, one bit per type 1 to 5.
unsigned int typeBit(unsigned int type) {
    return type < 32 ? (1u << type) : 0u;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// CECD_File

CECD_File::CECD_File(const char* path)
    : endMarker(kDuzEndMarker), filePath(new std::string(path != nullptr ? path : "")) {}

CECD_File::~CECD_File() = default;

// ------------------------------------------------------------------------------------------------
// CECD_OutputFile

CECD_OutputFile::CECD_OutputFile(const char* path, SigOutputFileInfo* fileInfoSignal,
                                 bool useTimeStampedNames, unsigned int maxFileSizeMB)
    : CECD_File(path),
      useTimeStampedNames(useTimeStampedNames),
      maxFileSizeMB(maxFileSizeMB),
      fileInfoSignal(fileInfoSignal),
      lastInfoTime(boost::chrono::system_clock::now()) {
    try {
        openFile(getOutputFileName());
    } catch (...) {
        closeFile();
        throw;
    }
}

CECD_OutputFile::~CECD_OutputFile() {
    closeFile();
}

std::string CECD_OutputFile::getOutputFileName() const {
    const std::string& path = *filePath;
    if (useTimeStampedNames) {
        const std::string directory = fs::is_directory(fs::status(fs::path(path)))
                                          ? path
                                          : fs::path(path).parent_path().string();
        CTime80 now;
        const std::string name =
            joinPath(directory, "data_" + now.FormatGmt("%Y-%m-%d-%H%M%S") + ".duz");
        // Two files opened within one second: never overwrite the earlier recording.
        return existsAt(name) ? firstFreeSuffixedName(name) : name;
    }
    return existsAt(path) ? firstFreeSuffixedName(path) : path;
}

void CECD_OutputFile::openFile(const std::string& name) {
    closeFile();
    try {
        stream.reset(new std::ofstream(name.c_str(), std::ios_base::binary | std::ios_base::out));
        archive.reset(new boost::archive::binary_oarchive(*stream->rdbuf(), kArchiveFlags));
        // A file that could not be created fails here: its buffer accepts no bytes.
        CLogFileHeader header;
        header.serialize(*archive, 0);
        imagesInFile = 0;
        fileInfo.fileName = name;
        if (fileInfoSignal != nullptr) {
            fileInfo.numImages = 0;
            fileInfo.fileSize = 0;
            lastInfoTime = boost::chrono::system_clock::now();
            setDiskSpaceInfo();
            (*fileInfoSignal)(&fileInfo);
        }
    } catch (...) {
        closeFile();
        throw;
    }
}

bool CECD_OutputFile::WriteTargetImage(CTgtImg& image) {
    if (!archive) {
        return false;
    }
    // Roll over before the file would pass its limit. A file that holds no image yet keeps the
    // image even when it alone is larger than the limit: closing it would leave a recording
    // without data, which playback rejects.
    const std::uint64_t limit = static_cast<std::uint64_t>(maxFileSizeMB) * 1048576u;
    std::int64_t position = bufferPosition(*stream->rdbuf(), std::ios_base::out);
    if (imagesInFile > 0 && position >= 0 &&
        static_cast<std::uint64_t>(position) + image.sizeOnDisk() > limit) {
        try {
            closeFile();
            openFile(getOutputFileName());
        } catch (...) {
            closeFile();
            return false;
        }
    }

    if (image.Size() != 0 && !writeTargetRecord(image)) {
        return false;
    }
    if (!writeImageRecord(image) || !writeExtensionRecord(image) ||
        !writeAcousticZoomRecord(image)) {
        return false;
    }
    ++imagesInFile;
    if (fileInfoSignal == nullptr) {
        return true;
    }
    ++fileInfo.numImages;

    const boost::chrono::system_clock::time_point now = boost::chrono::system_clock::now();
    const std::int64_t elapsedNs =
        boost::chrono::duration_cast<boost::chrono::nanoseconds>(now - lastInfoTime).count();
    if (elapsedNs < 0) {
        // The wall clock was set back: measure the next interval from here.
        lastInfoTime = now;
        return true;
    }
    if (elapsedNs / 1000000000 == 0) {
        return true;
    }

    const std::uint64_t previousSize = fileInfo.fileSize;
    position = bufferPosition(*stream->rdbuf(), std::ios_base::out);
    fileInfo.fileSize = position > 0 ? static_cast<std::uint64_t>(position) : 0;
    try {
        setDiskSpaceInfo();
    } catch (const std::exception&) {
        // The disk figures of the last successful query stand until the next report.
    }
    const std::int64_t elapsedMs = elapsedNs / 1000000;
    const double seconds = static_cast<double>(elapsedMs) / 1000.0;
    const double written = fileInfo.fileSize > previousSize
                               ? static_cast<double>(fileInfo.fileSize - previousSize)
                               : 0.0;
    const double rate = written / seconds;
    fileInfo.recordTimeRemaining =
        RecordTimeRemaining(fileInfo.diskSpaceAvailable, rate, fileInfo.recordTimeRemaining);
    (*fileInfoSignal)(&fileInfo);
    lastInfoTime = boost::chrono::system_clock::now();
    return true;
}

bool CECD_OutputFile::WriteSensorRecord(CSensorInfo* sensor) const {
    // Sensor records only follow the first image of a file.
    if (imagesInFile == 0) {
        return true;
    }
    if (!archive || sensor == nullptr) {
        return false;
    }
    try {
        CRecordHeader header(CRecordHeader::eSensorRecord);
        header.serialize(*archive, 0);
        const std::uint8_t code = static_cast<std::uint8_t>(sensor->sensorType & 0xFF);
        DuzWrite(*archive, code);
        if (!sensor->Serialize(*archive)) {
            return false;
        }
        DuzWrite(*archive, endMarker);
        return true;
    } catch (...) {
        return false;
    }
}

bool CECD_OutputFile::writeTargetRecord(CTgtImg& image) const {
    if (!archive) {
        return false;
    }
    try {
        CRecordHeader header(CRecordHeader::eTargetRecord);
        header.serialize(*archive, 0);
        image.SaveToDUZRecord(targetRecord);
        targetRecord.serialize(*archive, 0);
        DuzWrite(*archive, endMarker);
        return true;
    } catch (...) {
        return false;
    }
}

bool CECD_OutputFile::writeImageRecord(CTgtImg& image) const {
    if (!archive) {
        return false;
    }
    try {
        CRecordHeader header(CRecordHeader::eTargetImageRecord);
        header.serialize(*archive, 0);
        // The samples are compressed straight from the image: copying them into the record
        // first would cost a tenth of the record time.
        image.SaveFieldsToDUZRecord(imageRecord);
        imageRecord.SaveWithSamples(*archive, image.data,
                                    image.data != nullptr ? imageRecord.SampleCount() : 0);
        DuzWrite(*archive, endMarker);
        return true;
    } catch (...) {
        return false;
    }
}

bool CECD_OutputFile::writeExtensionRecord(CTgtImg& image) const {
    if (!archive) {
        return false;
    }
    try {
        CRecordHeader header(CRecordHeader::ePingExtRecord);
        header.serialize(*archive, 0);
        image.SaveToDUZRecord(extensionRecord);
        extensionRecord.save(*archive, 0);
        DuzWrite(*archive, endMarker);
        return true;
    } catch (...) {
        return false;
    }
}

bool CECD_OutputFile::writeAcousticZoomRecord(CTgtImg& image) const {
    if (!archive) {
        return false;
    }
    try {
        CRecordHeader header(CRecordHeader::eAcousticZoomRecord);
        header.serialize(*archive, 0);
        image.SaveToDUZRecord(zoomRecord);
        zoomRecord.serialize(*archive, 0);
        DuzWrite(*archive, endMarker);
        return true;
    } catch (...) {
        return false;
    }
}

void CECD_OutputFile::setDiskSpaceInfo() {
    // The directory is worked out once per file: the query runs every second while recording,
    // in the middle of the live path, which allocates nothing per image.
    if (diskQueryFile != fileInfo.fileName || diskQueryDirectory.empty()) {
        fs::path directory = fs::path(fileInfo.fileName).parent_path();
        if (directory.empty()) {
            directory = ".";
        }
        diskQueryDirectory = directory;
        diskQueryFile = fileInfo.fileName;
    }
    const fs::space_info space = fs::space(diskQueryDirectory);
    fileInfo.diskSpaceAvailable = space.available;
    fileInfo.diskPercentAvailable = DiskPercentAvailable(space.available, space.capacity);
}

std::int64_t CECD_OutputFile::RecordTimeRemaining(std::uint64_t available, double bytesPerSecond,
                                                  std::int64_t previous) {
    // No bytes in the interval: the previous estimate stands rather than an infinite one.
    if (!(bytesPerSecond > 0.0) || !std::isfinite(bytesPerSecond)) {
        return previous;
    }
    const double remaining = static_cast<double>(available) / bytesPerSecond;
    if (remaining >= 9.2e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(remaining);
}

double CECD_OutputFile::DiskPercentAvailable(std::uint64_t available, std::uint64_t capacity) {
    // A disk that reports no capacity has no share available.
    if (capacity == 0) {
        return 0.0;
    }
    return static_cast<double>(available) * 100.0 / static_cast<double>(capacity);
}

void CECD_OutputFile::closeFile() {
    if (archive) {
        try {
            DuzWrite(*archive, endMarker);
        } catch (...) {
            // The file keeps what it holds; readers treat it as a recording that was cut off.
        }
        archive.reset();
    }
    stream.reset();  // flushes and closes
}

// ------------------------------------------------------------------------------------------------
// CECD_InputFile

CECD_InputFile::CECD_InputFile(const char* path, SigFileInfoSignalType& signal) : CECD_File(path) {
    Initialise(path, signal);
}

CECD_InputFile::CECD_InputFile(const char* path)
    : CECD_File(path), ownSignal(new SigFileInfoSignalType) {
    Initialise(path, *ownSignal);
}

CECD_InputFile::~CECD_InputFile() {
    if (indexThread.joinable()) {
        indexThread.interrupt();
        indexThread.join();
    }
}

void CECD_InputFile::Initialise(const char* path, SigFileInfoSignalType& signal) {
    // Opening again: the earlier indexer ends before its state is reset.
    if (indexThread.joinable()) {
        indexThread.interrupt();
        indexThread.join();
    }
    *filePath = path != nullptr ? path : "";
    {
        boost::lock_guard<boost::mutex> guard(indexLock);
        percentIndexed = 0;
        profilerData = false;
        recordIndex.clear();
        indexing = false;
    }
    currentRecord = 0;
    archive.reset();
    stream.reset(new std::ifstream(filePath->c_str(), std::ios_base::binary | std::ios_base::in));
    std::streambuf& buffer = *stream->rdbuf();
    const std::int64_t start =
        static_cast<std::int64_t>(buffer.pubseekoff(0, std::ios_base::beg, std::ios_base::in));
    const std::int64_t end =
        static_cast<std::int64_t>(buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in));
    boost::system::error_code statusError;
    const bool regular = fs::is_regular_file(fs::status(fs::path(*filePath), statusError));
    fileSize = (!regular || start < 0 || end < 0) ? 0 : end - start;
    if (fileSize <= kEmptyFileBytes) {
        boost::throw_exception(std::runtime_error("No data in the file."));
    }
    Seek(0);
    CLogFileHeader header;
    header.serialize(*archive, 0);
    seekCount = 0;

    {
        boost::lock_guard<boost::mutex> guard(indexLock);
        indexing = true;
    }
    SigFileInfoSignalType* target = &signal;
    try {
        indexThread = boost::thread([this, target] {
            GetFileRecordInfo(*filePath, notifyService, recordIndex, percentIndexed, profilerData,
                              indexLock, *target);
            {
                boost::lock_guard<boost::mutex> guard(indexLock);
                indexing = false;
            }
            indexEnded.notify_all();
        });
    } catch (...) {
        boost::lock_guard<boost::mutex> guard(indexLock);
        indexing = false;
        throw;
    }
}

std::int64_t CECD_InputFile::currentPosition() const {
    return stream ? bufferPosition(*stream->rdbuf(), std::ios_base::in) : -1;
}

bool CECD_InputFile::GetRecordInfo(unsigned int index, SFileRecordInfo& entry) const {
    boost::lock_guard<boost::mutex> guard(indexLock);
    if (index >= recordIndex.size()) {
        return false;
    }
    entry = recordIndex[index];
    return true;
}

bool CECD_InputFile::GetTargetImage(unsigned int index, CTgtImg& image, unsigned int& interval) {
    SFileRecordInfo entry;
    if (!GetRecordInfo(index, entry)) {
        interval = 0;
        return false;
    }
    interval = entry.interval;
    try {
        if (archive && index == currentRecord + 1) {
            // Reading on from the image read last: pass over its sensor records.
            std::unique_ptr<CSensorInfo> sensor(GetFirstSensorRecord(index));
            while (sensor) {
                sensor.reset(GetNextSensorRecord());
            }
            if (currentPosition() != entry.imagePosition) {
                Seek(entry.imagePosition);
            }
        } else {
            Seek(entry.imagePosition);
            currentRecord = index;
        }
        bool targetsRead = false;
        for (std::uint32_t n = 0; n < entry.numSonarRecords; ++n) {
            CRecordHeader header;
            header.serialize(*archive, 0);
            ProcessSonarRecord(*archive, header.GetRecordType(), image);
            targetsRead = targetsRead || header.GetRecordType() == CRecordHeader::eTargetRecord;
        }
        // An image stored without a target record has no targets; those of the image read
        // before must not show through.
        if (!targetsRead) {
            image.SetSize(0);
        }
    } catch (const std::exception& error) {
        const std::int64_t at = currentPosition();
        // The next read positions itself afresh.
        currentRecord = 0xFFFFFFFEu;
        boost::throw_exception(std::runtime_error(
            "Damaged image " + boost::lexical_cast<std::string>(index) + " in " + *filePath +
            " near byte offset " + boost::lexical_cast<std::string>(at) + ": " + error.what()));
    }
    return true;
}

CSensorInfo* CECD_InputFile::readSensorRecord() const {
    const std::int64_t at = currentPosition();
    CRecordHeader header;
    header.serialize(*archive, 0);
    if (header.GetRecordType() != CRecordHeader::eSensorRecord) {
        boost::throw_exception(std::runtime_error(
            "Expected a sensor record at byte offset " + boost::lexical_cast<std::string>(at) +
            " of " + *filePath + ", found type " +
            boost::lexical_cast<std::string>(static_cast<unsigned int>(header.GetRecordType()))));
    }
    CSensorInfo* sensor = nullptr;
    ProcessSensorRecord(*archive, sensor);
    return sensor;
}

CSensorInfo* CECD_InputFile::GetFirstSensorRecord(unsigned int index) {
    SFileRecordInfo entry;
    if (!GetRecordInfo(index, entry)) {
        return nullptr;
    }
    if (!archive || currentPosition() != entry.groupPosition) {
        Seek(entry.groupPosition);
    }
    currentRecord = index;
    if (entry.groupPosition >= entry.imagePosition) {
        return nullptr;
    }
    return readSensorRecord();
}

CSensorInfo* CECD_InputFile::GetNextSensorRecord() const {
    SFileRecordInfo entry;
    if (!archive || !GetRecordInfo(currentRecord, entry)) {
        return nullptr;
    }
    if (currentPosition() >= entry.imagePosition) {
        return nullptr;
    }
    return readSensorRecord();
}

CECD_InputFile::SInputFileInfo CECD_InputFile::GetInputFileInfo() const {
    SInputFileInfo info;
    {
        boost::lock_guard<boost::mutex> guard(indexLock);
        info.numImages = static_cast<std::uint32_t>(recordIndex.size());
        info.percentIndexed = percentIndexed;
    }
    info.fileName = *filePath;
    return info;
}

unsigned int CECD_InputFile::GetNumImages() const {
    boost::lock_guard<boost::mutex> guard(indexLock);
    return static_cast<unsigned int>(recordIndex.size());
}

bool CECD_InputFile::containsProfilerData() const {
    boost::lock_guard<boost::mutex> guard(indexLock);
    return profilerData;
}

void CECD_InputFile::PollFileInfoChanges() const {
    boost::lock_guard<boost::mutex> guard(pollLock);
    if (notifyService.stopped()) {
        notifyService.restart();
    }
    notifyService.poll();
}

void CECD_InputFile::WaitForFileInfo() const {
    {
        boost::unique_lock<boost::mutex> guard(indexLock);
        while (indexing) {
            indexEnded.wait(guard);
        }
    }
    PollFileInfoChanges();
}

void CECD_InputFile::Seek(long long position) {
    archive.reset();
    stream->clear();
    stream->seekg(static_cast<std::streamoff>(position), std::ios_base::beg);
    archive.reset(new boost::archive::binary_iarchive(*stream->rdbuf(), kArchiveFlags));
    ++seekCount;
}

void CECD_InputFile::ProcessSonarRecord(boost::archive::binary_iarchive& archive,
                                        CRecordHeader::ERecordType type, CTgtImg& image) {
    switch (type) {
        case CRecordHeader::eTargetRecord: {
            CTargetRecordDUZType2 record;
            record.serialize(archive, 0);
            image.LoadFromDUZRecord(record);
            break;
        }
        case CRecordHeader::eTargetImageRecord: {
            // The sample record is large and reads every one of its fields and samples anew, so
            // each thread keeps one and reuses its blocks from image to image.
            static thread_local CTargetImageRecordDUZType3 record;
            record.serialize(archive, 0);
            image.LoadFromDUZRecord(record);
            break;
        }
        case CRecordHeader::ePingExtRecord: {
            CPingExtRecordDUZType4 record;
            record.load(archive, 0);
            image.LoadFromDUZRecord(record);
            break;
        }
        case CRecordHeader::eAcousticZoomRecord: {
            CAcousticZoomRecordDUZType5 record;
            record.serialize(archive, 0);
            image.LoadFromDUZRecord(record);
            break;
        }
        default:
            break;
    }
    DuzSkipEndMarker(archive);
}

void CECD_InputFile::ProcessSensorRecord(boost::archive::binary_iarchive& archive,
                                         CSensorInfo*& sensor) {
    std::uint8_t code = 0;
    DuzRead(archive, code);
    sensor = CSensorInfo::Create(static_cast<CSensorInfo::ESensorType>(code));
    if (sensor == nullptr) {
        // Its body cannot be passed over: nothing after it can be read in step.
        const std::int64_t at = CDuzInputBounds(archive).Offset();
        boost::throw_exception(std::runtime_error(
            "Unknown sensor type " + boost::lexical_cast<std::string>(unsigned(code)) +
            " before byte offset " + boost::lexical_cast<std::string>(at)));
    }
    if (!sensor->Serialize(archive)) {
        delete sensor;
        sensor = nullptr;
        const std::int64_t at = CDuzInputBounds(archive).Offset();
        boost::throw_exception(std::runtime_error(
            "Damaged sensor record of type " + boost::lexical_cast<std::string>(unsigned(code)) +
            " before byte offset " + boost::lexical_cast<std::string>(at)));
    }
    try {
        DuzSkipEndMarker(archive);
    } catch (...) {
        delete sensor;
        sensor = nullptr;
        throw;
    }
}

void CECD_InputFile::UpdateInputFileInfo(const SigFileInfoSignalType& signal, SInputFileInfo info) {
    try {
        signal(std::move(info));
    } catch (...) {
        // A failing slot must not end the polling thread's other work.
    }
}

void CECD_InputFile::GetFileRecordInfo(std::string& path, boost::asio::io_service& service,
                                       std::vector<SFileRecordInfo>& index,
                                       unsigned int& percentIndexed, bool& profilerData,
                                       boost::mutex& indexLock, SigFileInfoSignalType& signal) {
    SFileRecordInfo entry;              // the image under construction
    unsigned int typesInImage = 0;      // record types met since the image began
    unsigned int typesOfLastImage = 0;  // record types of the image completed last
    bool imageStarted = false;
    bool imageClosed = false;  // every record the image is expected to hold has been read
    double previousPingTime = 0.0;
    std::unique_ptr<CTgtImg> scratch;
    CTargetImageRecordDUZType3 imageFields;  // image records read without their samples

    auto post = [&](std::uint32_t count, std::uint32_t percent) {
        SInputFileInfo info;
        info.numImages = count;
        info.percentIndexed = percent;
        info.fileName = path;
        service.post(boost::bind(&CECD_InputFile::UpdateInputFileInfo, boost::cref(signal), info));
    };
    auto complete = [&](std::int64_t position, bool notify) {
        entry.interval = intervalMs(scratch->pingTime, previousPingTime);
        std::uint32_t count = 0;
        std::uint32_t percent = 0;
        {
            boost::lock_guard<boost::mutex> guard(indexLock);
            if (scratch->gainType == 1) {
                profilerData = true;
            }
            index.push_back(entry);
            count = static_cast<std::uint32_t>(index.size());
            percent = percentIndexed;
        }
        if (notify) {
            post(count, percent);
        }
        entry = SFileRecordInfo();
        entry.groupPosition = position;
        entry.imagePosition = position;
        typesOfLastImage = typesInImage;
        typesInImage = 0;
        previousPingTime = scratch->pingTime;
        imageStarted = false;
        imageClosed = false;
    };

    try {
        scratch.reset(new CTgtImg);
        std::ifstream in(path.c_str(), std::ios_base::binary | std::ios_base::in);
        std::streambuf& buffer = *in.rdbuf();
        const std::int64_t length =
            static_cast<std::int64_t>(buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in));
        if (length < 0 || buffer.pubseekoff(0, std::ios_base::beg, std::ios_base::in) != 0) {
            return;
        }
        boost::archive::binary_iarchive archive(buffer, kArchiveFlags);
        CLogFileHeader header;
        header.serialize(archive, 0);
        entry.groupPosition = entry.imagePosition = bufferPosition(buffer, std::ios_base::in);

        for (;;) {
            boost::this_thread::interruption_point();
            const std::int64_t position = bufferPosition(buffer, std::ios_base::in);
            if (position < 0) {
                boost::throw_exception(std::runtime_error("Unreadable position in " + path));
            }
            if (length - position == 2) {
                // Only the closing end marker is left. A record header never starts with its
                // bytes, so anything else here is a recording cut two bytes into a record.
                std::uint16_t marker = 0;
                DuzRead(archive, marker);
                if (marker != kDuzEndMarker) {
                    boost::throw_exception(std::runtime_error(
                        "Record cut off at byte offset " +
                        boost::lexical_cast<std::string>(position) + " of " + path));
                }
                break;
            }
            {
                // 100 is kept for a walk that reached the closing end marker.
                boost::lock_guard<boost::mutex> guard(indexLock);
                percentIndexed =
                    std::min(99u, static_cast<unsigned int>(static_cast<double>(position) /
                                                            static_cast<double>(length) * 100.0));
            }
            CRecordHeader recordHeader;
            recordHeader.serialize(archive, 0);
            const CRecordHeader::ERecordType type = recordHeader.GetRecordType();
            if (type == CRecordHeader::eSensorRecord) {
                if (imageStarted) {
                    complete(position, true);
                }
                CSensorInfo* sensor = nullptr;
                ProcessSensorRecord(archive, sensor);
                delete sensor;
                ++entry.numSensorRecords;
                imageStarted = false;
                continue;
            }
            // A repeated type begins the next image, and so does a target record: the writer
            // puts it first in an image, so one met after other sonar records belongs to the
            // next image even when the current one had none.
            const bool nextImage = (typesInImage & typeBit(type)) != 0 ||
                                   (type == CRecordHeader::eTargetRecord && typesInImage != 0);
            if (nextImage) {
                complete(position, true);
            }
            typesInImage |= typeBit(type);
            ++entry.numSonarRecords;
            imageClosed = false;
            if (type == CRecordHeader::eTargetImageRecord) {
                // The index needs where the image is and its ping time, not its samples: they
                // are stepped over (the same checks apply, so the same entries result), which
                // keeps indexing near the speed of reading the file.
                imageFields.LoadWithoutSamples(archive);
                scratch->LoadFromDUZRecord(imageFields);
                DuzSkipEndMarker(archive);
            } else {
                ProcessSonarRecord(archive, type, *scratch);
            }
            if (!imageStarted) {
                entry.imagePosition = position;
                imageStarted = true;
            }
            // The zoom record ends every image the writer produces; an image that holds the same
            // records as the one before it is complete as well.
            imageClosed = type == CRecordHeader::eAcousticZoomRecord ||
                          (typesOfLastImage != 0 && typesInImage == typesOfLastImage);
        }
        if (imageStarted) {
            complete(bufferPosition(buffer, std::ios_base::in), false);
        }
        std::uint32_t count = 0;
        {
            boost::lock_guard<boost::mutex> guard(indexLock);
            percentIndexed = 100;
            count = static_cast<std::uint32_t>(index.size());
        }
        post(count, 100);
    } catch (...) {
        // A damaged or truncated file (or an interruption) ends indexing here. The image being
        // read stays readable if all of its records were read before the damage.
        try {
            if (imageStarted && imageClosed) {
                complete(0, true);
            }
        } catch (...) {
        }
    }
}

// ------------------------------------------------------------------------------------------------
// CECD_InputFileList

CECD_InputFileList::CECD_InputFileList(const std::vector<std::string>& paths,
                                       SigFileIndex* fileIndexSignal, SigListInfo* listInfoSignal,
                                       SigStatus* statusSignal)
    : numFiles(static_cast<unsigned int>(paths.size())),
      fileIndexSignal(fileIndexSignal),
      listInfoSignal(listInfoSignal),
      statusSignal(statusSignal) {
    readerInfoSignal.connect(
        boost::bind(&CECD_InputFileList::HandleOneFileUpdateInfo, this, boost::placeholders::_1));
    loaderThread = boost::thread([this, paths] {
        GetFileListInfo(paths);
        {
            boost::lock_guard<boost::mutex> guard(loaderLock);
            loading = false;
        }
        loaderEnded.notify_all();
    });
}

CECD_InputFileList::~CECD_InputFileList() {
    if (loaderThread.joinable()) {
        loaderThread.interrupt();
        loaderThread.join();
    }
    std::vector<std::unique_ptr<CECD_InputFile>> readers;
    {
        boost::lock_guard<boost::mutex> guard(listLock);
        readers.swap(files);
    }
    readers.clear();  // each reader stops its own indexer first
    readerInfoSignal.disconnect_all_slots();
}

void CECD_InputFileList::GetFileListInfo(std::vector<std::string> paths) {
    auto emitStatus = [this](const std::string& text) {
        if (statusSignal == nullptr) {
            return;
        }
        try {
            (*statusSignal)(text);
        } catch (const std::exception&) {
            // The next file is still loaded.
        }
    };
    try {
        for (const std::string& path : paths) {
            boost::this_thread::interruption_point();
            CECD_InputFile* reader = nullptr;
            std::string failure;
            {
                boost::lock_guard<boost::mutex> guard(listLock);
                try {
                    std::unique_ptr<CECD_InputFile> opened(
                        new CECD_InputFile(path.c_str(), readerInfoSignal));
                    files.push_back(std::move(opened));
                    reader = files.back().get();
                } catch (const std::exception& error) {
                    if (numFiles > 0) {
                        --numFiles;
                    }
                    failure = error.what();
                }
            }
            if (reader == nullptr) {
                emitStatus("Error opening file " + path + "\n" + failure);
                continue;
            }
            reader->WaitForFileInfo();
            if (reader->containsProfilerData()) {
                emitStatus("Replay of Profiler data not currenly implemented for file " + path);
            }
        }
    } catch (...) {
        // Interrupted by the destructor, or a notification service failed: loading ends.
    }
}

void CECD_InputFileList::HandleOneFileUpdateInfo(CECD_InputFile::SInputFileInfo info) const {
    try {
        boost::lock_guard<boost::mutex> guard(listLock);
        // A file's first image starts its entry; later records of the same file replace it. A
        // file without any image gets an entry of its own.
        if (info.numImages <= 1 || fileInfos.empty()) {
            fileInfos.push_back(std::move(info));
        } else {
            fileInfos.back() = std::move(info);
        }
        if (listInfoSignal != nullptr) {
            notifyService.post(boost::bind(&CECD_InputFileList::UpdateInputFileListInfo,
                                           boost::cref(*listInfoSignal),
                                           computeListInfo(fileInfos)));
        }
    } catch (...) {
        // Progress is advisory; the images stay readable through the readers.
    }
}

void CECD_InputFileList::UpdateInputFileListInfo(const SigListInfo& signal,
                                                 console::SInputFileListInfo info) {
    try {
        signal(std::move(info));
    } catch (...) {
        // A failing slot must not end the polling thread's other work.
    }
}

console::SInputFileListInfo CECD_InputFileList::computeListInfo(
    const std::vector<CECD_InputFile::SInputFileInfo>& infos) const {
    console::SInputFileListInfo result;
    for (const CECD_InputFile::SInputFileInfo& info : infos) {
        result.numImages += info.numImages;
        result.fileNames.push_back(info.fileName);
    }
    result.numFiles = static_cast<std::uint32_t>(infos.size());
    const std::size_t readers = files.size();
    if (readers == 0 || numFiles == 0) {
        result.percentIndexed = 0;
        return result;
    }
    const unsigned int last = infos.empty() ? 0 : infos.back().percentIndexed;
    if (numFiles == readers && last == 100) {
        result.percentIndexed = 100;
        return result;
    }
    const double share = 100.0 / static_cast<double>(numFiles);
    const double percent =
        static_cast<double>(last) * share / 100.0 + static_cast<double>(readers - 1) * share;
    result.percentIndexed = percent >= 100.0 ? 100u : static_cast<std::uint32_t>(percent);
    return result;
}

console::SInputFileListInfo CECD_InputFileList::GetInputFileListInfo(
    std::vector<CECD_InputFile::SInputFileInfo>& infos) const {
    boost::lock_guard<boost::mutex> guard(listLock);
    return computeListInfo(infos);
}

console::SInputFileListInfo CECD_InputFileList::GetInputFileListInfo() const {
    boost::lock_guard<boost::mutex> guard(listLock);
    std::vector<CECD_InputFile::SInputFileInfo> infos;
    infos.reserve(files.size());
    for (const std::unique_ptr<CECD_InputFile>& reader : files) {
        infos.push_back(reader->GetInputFileInfo());
    }
    return computeListInfo(infos);
}

unsigned int CECD_InputFileList::GetFileStartPosition(unsigned int file) const {
    {
        boost::lock_guard<boost::mutex> guard(listLock);
        if (file < files.size()) {
            unsigned int start = 0;
            for (unsigned int i = 0; i < file; ++i) {
                start += files[i]->GetNumImages();
            }
            return start;
        }
        if (files.empty() && file == 0) {
            return 0;
        }
    }
    boost::throw_exception(std::runtime_error("File index out of range"));
}

CECD_InputFile* CECD_InputFileList::findReader(unsigned int frame, unsigned int& base,
                                               unsigned int& file) const {
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::uint64_t count = files[i]->GetNumImages();
        if (frame >= start && frame < start + count) {
            base = static_cast<unsigned int>(start);
            file = static_cast<unsigned int>(i);
            return files[i].get();
        }
        start += count;
    }
    return nullptr;
}

void CECD_InputFileList::moveToFile(unsigned int file) {
    if (file == currentFile) {
        return;
    }
    currentFile = file;
    if (fileIndexSignal != nullptr) {
        (*fileIndexSignal)(file);
    }
}

bool CECD_InputFileList::GetTargetImage(unsigned int frame, CTgtImg& image,
                                        unsigned int& interval) {
    boost::lock_guard<boost::mutex> guard(listLock);
    unsigned int base = 0;
    unsigned int file = 0;
    CECD_InputFile* reader = findReader(frame, base, file);
    if (reader == nullptr) {
        return false;
    }
    const bool result = reader->GetTargetImage(frame - base, image, interval);
    moveToFile(file);
    return result;
}

CSensorInfo* CECD_InputFileList::GetFirstSensorRecord(unsigned int frame) {
    boost::lock_guard<boost::mutex> guard(listLock);
    unsigned int base = 0;
    unsigned int file = 0;
    CECD_InputFile* reader = findReader(frame, base, file);
    if (reader == nullptr) {
        return nullptr;
    }
    std::unique_ptr<CSensorInfo> sensor(reader->GetFirstSensorRecord(frame - base));
    moveToFile(file);
    return sensor.release();
}

CSensorInfo* CECD_InputFileList::GetNextSensorRecord() const {
    boost::lock_guard<boost::mutex> guard(listLock);
    if (currentFile >= files.size()) {
        return nullptr;
    }
    return files[currentFile]->GetNextSensorRecord();
}

void CECD_InputFileList::PollFileListInfoChanges() const {
    // The list may grow meanwhile: the count is read anew for every reader.
    for (std::size_t i = 0;; ++i) {
        CECD_InputFile* reader = nullptr;
        {
            boost::lock_guard<boost::mutex> guard(listLock);
            if (i >= files.size()) {
                break;
            }
            reader = files[i].get();
        }
        reader->PollFileInfoChanges();
    }
    boost::lock_guard<boost::mutex> guard(pollLock);
    if (notifyService.stopped()) {
        notifyService.restart();
    }
    notifyService.poll();
}

bool CECD_InputFileList::IsLoading() const {
    boost::lock_guard<boost::mutex> guard(loaderLock);
    return loading;
}

void CECD_InputFileList::WaitForFileListInfo() const {
    {
        boost::unique_lock<boost::mutex> guard(loaderLock);
        while (loading) {
            loaderEnded.wait(guard);
        }
    }
    PollFileListInfoChanges();
}
