#include "DUZLogData/ecdlogoutputfile.h"

#include <cerrno>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

#include <boost/archive/binary_oarchive.hpp>
#include <boost/filesystem.hpp>
#include <boost/lexical_cast.hpp>

#include "DUZLogDataTypes/Time80.h"

namespace fs = boost::filesystem;

using duz_io::kArchiveFlags;

namespace {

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

// Whether anything exists at `name`, a symbolic link (also a dangling one) included. Any
// failure other than "not found" is raised.
bool existsAt(const std::string& name) {
    return fs::symlink_status(fs::path(name)).type() != fs::file_not_found;
}

// <dir>/<stem>_<n><ext> of `name`.
std::string suffixedName(const std::string& name, unsigned long long n) {
    const fs::path path(name);
    return joinPath(path.parent_path().string(), path.stem().string() + "_" +
                                                     boost::lexical_cast<std::string>(n) +
                                                     path.extension().string());
}

// The first of <dir>/<stem>_2<ext>, <dir>/<stem>_3<ext>, ... at which nothing exists.
std::string firstFreeSuffixedName(const std::string& taken) {
    for (unsigned long long n = 2;; ++n) {
        std::string candidate = suffixedName(taken, n);
        if (!existsAt(candidate)) {
            return candidate;
        }
    }
}

// The system's words for an errno value ("No space left on device").
std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

// Names tried after the one chosen when each turns out to be taken at the moment of creation
// (made by someone else between the choice and the creation).
constexpr unsigned long long kMaxTakenNames = 1000;

// One record framed on the archive: its header, the body, and the end marker. A body that returns
// false has put its reason into error; an exception's text becomes the reason, and one that is
// not a std::exception is told as unknownFailure.
template <typename Body>
bool WriteFramedRecord(boost::archive::binary_oarchive& archive, CRecordHeader::ERecordType type,
                       std::uint16_t endMarker, std::string& error, const char* unknownFailure,
                       Body&& body) {
    try {
        CRecordHeader header(type);
        header.serialize(archive, 0);
        if (!body()) {
            return false;
        }
        DuzWrite(archive, endMarker);
        return true;
    } catch (const std::exception& thrown) {
        error = thrown.what();
    } catch (...) {
        error = unknownFailure;
    }
    return false;
}

}  // namespace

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

std::string CECD_OutputFile::ReasonOf(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return system->code().message();
    }
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&error)) {
        return system->code().message();
    }
    return error.what();
}

void CECD_OutputFile::noteFailure(const std::string& otherwise) const {
    lastError = stream && stream->Error() != 0 ? ErrnoText(stream->Error()) : otherwise;
    failurePath = stream ? stream->Path() : fileInfo.fileName;
}

void CECD_OutputFile::openFile(const std::string& name) {
    closeFile();
    if (!stream) {
        stream.reset(new duz_io::COutputBuffer());
        stream->SetWriteBehind(writeBehind);
    }
    // The name was free when it was chosen; one taken since moves on rather than being
    // truncated or written through.
    std::string created = name;
    int error = stream->Create(created);
    for (unsigned long long n = 2; error == EEXIST && n < kMaxTakenNames; ++n) {
        created = suffixedName(name, n);
        error = stream->Create(created);
    }
    if (error != 0) {
        failurePath = created;
        lastError = ErrnoText(error);
        throw std::system_error(error, std::generic_category());
    }
    try {
        archive.reset(new boost::archive::binary_oarchive(*stream, kArchiveFlags));
        CLogFileHeader header;
        header.serialize(*archive, 0);
        imagesInFile = 0;
        fileInfo.fileName = created;
        if (fileInfoSignal != nullptr) {
            fileInfo.numImages = 0;
            fileInfo.fileSize = 0;
            lastInfoTime = boost::chrono::system_clock::now();
            setDiskSpaceInfo();
            (*fileInfoSignal)(&fileInfo);
        }
    } catch (const std::exception& error) {
        // A file that cannot even take its header, or whose disk cannot be queried, holds
        // nothing worth keeping.
        noteFailure(ReasonOf(error));
        discardFile();
        throw;
    } catch (...) {
        noteFailure("The file could not be started.");
        discardFile();
        throw;
    }
}

bool CECD_OutputFile::WriteTargetImage(CTgtImg& image) {
    if (!archive) {
        lastError = "No file is open.";
        return false;
    }
    // Roll over before the file would pass its limit. A file that holds no image yet keeps the
    // image even when it alone is larger than the limit: closing it would leave a recording
    // without data, which playback rejects.
    const std::uint64_t limit = static_cast<std::uint64_t>(maxFileSizeMB) * 1048576u;
    std::int64_t position = static_cast<std::int64_t>(stream->Position());
    if (imagesInFile > 0 && position >= 0 &&
        static_cast<std::uint64_t>(position) + image.sizeOnDisk() > limit) {
        try {
            closeFile();
            openFile(getOutputFileName());
        } catch (const std::exception& error) {
            const std::string reason = ReasonOf(error);
            closeFile();
            lastError = reason;
            return false;
        } catch (...) {
            closeFile();
            lastError = "Unknown error while starting the next file.";
            return false;
        }
    }

    if ((image.Size() != 0 && !writeRecord(CRecordHeader::eTargetRecord, image)) ||
        !writeRecord(CRecordHeader::eTargetImageRecord, image) ||
        !writeRecord(CRecordHeader::ePingExtRecord, image) ||
        !writeRecord(CRecordHeader::eAcousticZoomRecord, image)) {
        // The file's own error says more than the archive's "output stream error".
        noteFailure(lastError);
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
    position = static_cast<std::int64_t>(stream->Position());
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
        lastError = !archive ? "No file is open." : "No sensor record given.";
        return false;
    }
    return WriteFramedRecord(
        *archive, CRecordHeader::eSensorRecord, endMarker, lastError,
        "Unknown error while writing a sensor record.", [&] {
            const std::uint8_t code = static_cast<std::uint8_t>(sensor->sensorType & 0xFF);
            DuzWrite(*archive, code);
            if (!sensor->Serialize(*archive)) {
                lastError = "Sensor record of type " +
                            boost::lexical_cast<std::string>(static_cast<unsigned int>(code)) +
                            " could not be written.";
                return false;
            }
            return true;
        });
}

bool CECD_OutputFile::writeRecord(CRecordHeader::ERecordType type, CTgtImg& image) const {
    if (!archive) {
        lastError = "No file is open.";
        return false;
    }
    switch (type) {
        case CRecordHeader::eTargetRecord:
        case CRecordHeader::eTargetImageRecord:
        case CRecordHeader::ePingExtRecord:
        case CRecordHeader::eAcousticZoomRecord:
            break;
        default:
            lastError = "Not a sonar record type: " +
                        boost::lexical_cast<std::string>(static_cast<unsigned int>(type));
            return false;
    }
    return WriteFramedRecord(*archive, type, endMarker, lastError,
                             "Unknown error while writing a record.", [&] {
                                 writeRecordBody(type, image);
                                 return true;
                             });
}

void CECD_OutputFile::writeRecordBody(CRecordHeader::ERecordType type, CTgtImg& image) const {
    switch (type) {
        case CRecordHeader::eTargetRecord:
            image.SaveToDUZRecord(targetRecord);
            targetRecord.serialize(*archive, 0);
            break;
        case CRecordHeader::eTargetImageRecord:
            // The samples are compressed straight from the image: copying them into the record
            // first would cost a tenth of the record time.
            image.SaveFieldsToDUZRecord(imageRecord);
            imageRecord.SaveWithSamples(*archive, image.data,
                                        image.data != nullptr ? imageRecord.SampleCount() : 0);
            break;
        case CRecordHeader::ePingExtRecord:
            image.SaveToDUZRecord(extensionRecord);
            extensionRecord.save(*archive, 0);
            break;
        case CRecordHeader::eAcousticZoomRecord:
            image.SaveToDUZRecord(zoomRecord);
            zoomRecord.serialize(*archive, 0);
            break;
        default:
            break;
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

bool CECD_OutputFile::closeFile() {
    if (archive) {
        try {
            DuzWrite(*archive, endMarker);
        } catch (...) {
            // The file keeps what it holds; readers treat it as a recording that was cut off.
        }
        archive.reset();
    }
    if (!stream || !stream->IsOpen()) {
        return true;
    }
    if (stream->Close(syncOnClose) != 0) {
        noteFailure("The file could not be closed.");
        return false;
    }
    return true;
}

void CECD_OutputFile::discardFile() {
    archive.reset();
    if (stream) {
        stream->Discard();
    }
}

void CECD_OutputFile::SetWriteBehind(bool on) {
    writeBehind = on;
    if (stream) {
        stream->SetWriteBehind(on);
    }
}

bool CECD_OutputFile::CheckFile() const {
    if (stream && stream->Error() != 0) {
        noteFailure(lastError);
        return false;
    }
    return true;
}

bool CECD_OutputFile::SyncToDisk() {
    if (!archive) {
        return true;
    }
    if (stream->SyncData() != 0) {
        noteFailure("The file could not be synced to the disk.");
        return false;
    }
    return true;
}

std::uint64_t CECD_OutputFile::UnsyncedBytes() const {
    return archive ? stream->UnsyncedBytes() : 0;
}
