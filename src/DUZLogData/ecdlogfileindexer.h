// The indexer of one DUZ file: one walk over the file's records that groups them into images the
// way the writer stores them, and keeps where each image is. Runs on the reader's indexing thread.
#ifndef OVX4_DUZLOGDATA_ECDLOGFILEINDEXER_H
#define OVX4_DUZLOGDATA_ECDLOGFILEINDEXER_H

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/thread/mutex.hpp>

#include "DUZLogData/ecdloginputfile.h"

// One indexing walk. Lives on the indexing thread for the length of Run; the state it shares with
// the reader (`Shared`) is guarded by the reader's index lock, except the service, which is
// thread-safe, and the signal, which only travels inside posted work items.
class CDuzFileIndexer {
  public:
    using SFileRecordInfo = CECD_InputFile::SFileRecordInfo;

    // What the walk fills in for the reader, which owns all of it and outlives the walk.
    struct Shared {
        boost::asio::io_service& service;     // receives the progress notifications
        std::vector<SFileRecordInfo>& index;  // guarded by indexLock
        unsigned int& percentIndexed;         // guarded by indexLock
        bool& profilerData;                   // guarded by indexLock
        boost::mutex& indexLock;
        CECD_InputFile::SigFileInfoSignalType& signal;
    };

    CDuzFileIndexer(const std::string& path, Shared& shared);

    // Walks the file once. Never throws; a damaged or truncated file ends the walk early with
    // every image whose records were read completely kept. An interruption point.
    void Run();

  private:
    // Opens the file through a stream of its own and reads its header; false when the file
    // cannot tell its length.
    bool openAndReadHeader();
    // Reads records until only the closing end marker is left. Raises at the first damage.
    void walkRecords();
    // Checks the two bytes left at the end; raises when they are not the closing end marker.
    void readClosingMarker(std::int64_t position);
    void reportProgress(std::int64_t position);
    // A sensor record at `position`: it ends the image before it and belongs to the next group.
    void readSensorRecord(std::int64_t position);
    // A sonar record of `type` at `position`: it joins the current image or starts the next.
    void readSonarRecord(std::int64_t position, CRecordHeader::ERecordType type);
    // The last image, then 100 %.
    void finish();
    // Appends the image under construction to the index, starting the next one at `position`.
    void completeImage(std::int64_t position, bool notify);
    void post(std::uint32_t count, std::uint32_t percent);
    std::int64_t currentPosition();

    const std::string& path;
    Shared& shared;
    std::ifstream in;
    std::int64_t length = 0;
    std::unique_ptr<boost::archive::binary_iarchive> archive;  // over `in`, set by opening

    SFileRecordInfo entry;              // the image under construction
    unsigned int typesInImage = 0;      // record types met since the image began
    unsigned int typesOfLastImage = 0;  // record types of the image completed last
    bool imageStarted = false;
    bool imageClosed = false;  // every record the image is expected to hold has been read
    double previousPingTime = 0.0;
    std::unique_ptr<CTgtImg> scratch;
    CTargetImageRecordDUZType3 imageFields;  // image records read without their samples
};

#endif  // OVX4_DUZLOGDATA_ECDLOGFILEINDEXER_H
