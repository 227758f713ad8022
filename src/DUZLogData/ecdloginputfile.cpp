#include "DUZLogData/ecdloginputfile.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/throw_exception.hpp>

#include "DUZLogData/ecdlogfileindexer.h"

using duz_io::BufferPosition;
using duz_io::kArchiveFlags;
using duz_io::kEmptyFileBytes;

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
    {
        boost::lock_guard<boost::mutex> guard(indexLock);
        damageInfo = SDamageInfo();
    }
    currentRecord = 0;
    archive.reset();
    stream.reset();
    stream.reset(new CDuzReadBuffer(*filePath));
    fileSize = stream->Size();
    if (fileSize <= kEmptyFileBytes) {
        boost::throw_exception(std::runtime_error("No data in the file."));
    }
    Seek(0);
    CLogFileHeader header;
    header.serialize(*archive, 0);
    seekCount = 0;

    // The indexer's own view of the file is opened here, so that a file the system will not
    // open a second time is refused with its reason instead of indexing to nothing. The
    // indexing thread takes it over once it runs.
    DuzRecordCursor* cursor = CDuzFileIndexer::OpenCursor(*filePath).release();
    {
        boost::lock_guard<boost::mutex> guard(indexLock);
        indexing = true;
    }
    SigFileInfoSignalType* target = &signal;
    try {
        indexThread = boost::thread([this, target, cursor] {
            std::unique_ptr<DuzRecordCursor> owned(cursor);
            CDuzFileIndexer::Shared shared{notifyService, recordIndex, percentIndexed, profilerData,
                                           damageInfo,    indexLock,   *target};
            CDuzFileIndexer(*filePath, shared).Run(std::move(owned));
            {
                boost::lock_guard<boost::mutex> guard(indexLock);
                indexing = false;
            }
            indexEnded.notify_all();
        });
    } catch (...) {
        delete cursor;  // the thread never started
        boost::lock_guard<boost::mutex> guard(indexLock);
        indexing = false;
        throw;
    }
}

std::int64_t CECD_InputFile::currentPosition() const {
    return stream ? BufferPosition(*stream, std::ios_base::in) : -1;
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

CECD_InputFile::SDamageInfo CECD_InputFile::GetDamageInfo() const {
    boost::lock_guard<boost::mutex> guard(indexLock);
    return damageInfo;
}

void CECD_InputFile::ReleaseFile() {
    archive.reset();
    stream.reset();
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
    if (!stream) {
        // Released by the list: opened again where playback reaches the file.
        stream.reset(new CDuzReadBuffer(*filePath));
    }
    // A fresh read from the disk, as after any seek of a file stream.
    stream->DropBuffer();
    stream->pubseekpos(static_cast<std::streamoff>(position), std::ios_base::in);
    archive.reset(new boost::archive::binary_iarchive(*stream, kArchiveFlags));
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
            // each thread keeps one and reuses its blocks from image to image; the decoded
            // samples are handed to the image by swapping blocks, not copied.
            static thread_local CTargetImageRecordDUZType3 record;
            record.serialize(archive, 0);
            image.TakeFromDUZRecord(record);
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
            // The writer sized the zoom samples with the image's sample size, which the image
            // record before this one has brought in.
            record.bytesPerSample = image.bytesPerSample;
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
    SDamageInfo damage;  // this form has no reader to tell
    CDuzFileIndexer::Shared shared{service, index,     percentIndexed, profilerData,
                                   damage,  indexLock, signal};
    CDuzFileIndexer(path, shared).Run(nullptr);
}
