// The indexer of one DUZ file: one walk over the file's records that groups them into images the
// way the writer stores them, and keeps where each image is. Runs on the reader's indexing thread.
#ifndef OVX4_DUZLOGDATA_ECDLOGFILEINDEXER_H
#define OVX4_DUZLOGDATA_ECDLOGFILEINDEXER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/thread/mutex.hpp>

#include "DUZLogData/DuzRecordCursor.h"
#include "DUZLogData/ecdloginputfile.h"

// One indexing walk. Lives on the indexing thread for the length of Run; the state it shares with
// the reader (`Shared`) is guarded by the reader's index lock, except the service, which is
// thread-safe, and the signal, which only travels inside posted work items.
//
// Damage in the middle of the file does not end the walk: the image it broke is left out (unless
// all of its records were read before it), the records up to the next one that starts an image
// are skipped with it, and indexing goes on from there. Each such stretch is counted.
class CDuzFileIndexer : private DuzRecordCursor::Reporter {
  public:
    using SFileRecordInfo = CECD_InputFile::SFileRecordInfo;

    // What the walk fills in for the reader, which owns all of it and outlives the walk.
    struct Shared {
        boost::asio::io_service& service;     // receives the progress notifications
        std::vector<SFileRecordInfo>& index;  // guarded by indexLock
        unsigned int& percentIndexed;         // guarded by indexLock
        bool& profilerData;                   // guarded by indexLock
        CECD_InputFile::SDamageInfo& damage;  // guarded by indexLock
        boost::mutex& indexLock;
        CECD_InputFile::SigFileInfoSignalType& signal;
    };

    CDuzFileIndexer(const std::string& path, Shared& shared);

    // The cursor a walk over `path` uses; raises as DuzRecordCursor does. Opened by the reader
    // on its own thread, so that a file that cannot be opened is refused there, with its reason.
    static std::unique_ptr<DuzRecordCursor> OpenCursor(const std::string& path);

    // Walks the file once through `cursor` (opened here when null). Never throws; a file cut off
    // ends the walk with every image whose records were read completely kept. An interruption
    // point.
    void Run(std::unique_ptr<DuzRecordCursor> cursor);

  private:
    // Groups one whole record into the image under construction.
    void addRecord(const DuzRecordCursor::Record& record, DuzRecordCursor& cursor);
    void OnDamage(const DuzRecordCursor::Damage& damage) override;
    // After damage: whether `record` is still part of the image the damage broke.
    bool skippedAfterDamage(const DuzRecordCursor::Record& record);
    void reportProgress(std::int64_t position);
    // A sensor record at `position`: it ends the image before it and belongs to the next group.
    void addSensorRecord(std::int64_t position);
    // A sonar record of `type` at `position`: it joins the current image or starts the next.
    void addSonarRecord(const DuzRecordCursor::Record& record, DuzRecordCursor& cursor);
    // The walk reached the closing end marker: the last image, then 100 %.
    void finish();
    // The walk ended early: the image being read stays only when all of its records were read.
    void keepClosedImage();
    void recordEnd(DuzRecordCursor::End end, std::int64_t lastRecordEnd);
    // Appends the image under construction to the index, starting the next one at `position`.
    void completeImage(std::int64_t position, bool notify);
    // Forgets the image under construction; the next group starts at `position`.
    void dropImage(std::int64_t position);
    void post(std::uint32_t count, std::uint32_t percent);

    const std::string& path;
    Shared& shared;
    std::int64_t length = 0;

    SFileRecordInfo entry;              // the image under construction
    unsigned int typesInImage = 0;      // record types met since the image began
    unsigned int typesOfLastImage = 0;  // record types of the image completed last
    bool imageStarted = false;
    bool imageClosed = false;      // every record the image is expected to hold has been read
    bool skipping = false;         // after damage, until a record that starts an image
    bool skipImageRecord = false;  // the damage broke a target record: its image record follows
    double previousPingTime = 0.0;
    std::unique_ptr<CTgtImg> scratch;
};

#endif  // OVX4_DUZLOGDATA_ECDLOGFILEINDEXER_H
