#include "DUZLogData/DuzRecorder.h"

#include <exception>

#include <boost/bind/bind.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

namespace {

// Size of each recording file before the writer starts the next one.
constexpr unsigned int kMaxRecordFileMB = 2000;

}  // namespace

DuzRecorder::DuzRecorder(DuzMessenger& messenger, DuzLoggerState& state)
    : messenger(messenger), state(state) {
    recordInfoSignal.connect(
        boost::bind(&DuzRecorder::updateLoggerRecordInfo, this, boost::placeholders::_1));
}

DuzRecorder::~DuzRecorder() {
    // Closing the file reaches the host no more.
    recordInfoSignal.disconnect_all_slots();
    stopRecord();
}

void DuzRecorder::SetFolder(const std::string& folder) {
    boost::mutex::scoped_lock guard(folderLock);
    recordDirectory = folder;
}

bool DuzRecorder::buildFileName(std::string& name, const char* extension, std::string& directory,
                                std::string& error) {
    namespace pt = boost::posix_time;
    const pt::ptime now = pt::microsec_clock::local_time();
    const boost::gregorian::date today = boost::gregorian::day_clock::local_day();
    const std::string day = boost::gregorian::to_iso_string(today);
    std::string time = pt::to_iso_string(now);
    const std::string::size_type fraction = time.find_last_of(".,");
    if (fraction != std::string::npos) {
        time.erase(fraction);
    }
    {
        boost::mutex::scoped_lock guard(folderLock);
        directory = recordDirectory + day;
    }
    boost::system::error_code ec;
    boost::filesystem::create_directories(directory, ec);
    if (!ec && !boost::filesystem::is_directory(directory, ec)) {
        ec = boost::system::errc::make_error_code(boost::system::errc::not_a_directory);
    }
    if (ec) {
        error = "The directory cannot be created: " + ec.message();
        return false;
    }
    name = directory + "/" + day + time + extension;
    return true;
}

void DuzRecorder::startRecord() {
    std::string failedPath;
    std::string reason;
    {
        boost::mutex::scoped_lock guard(recordLock);
        if (outputFile != nullptr) {
            return;
        }
        std::string name;
        std::string directory;
        if (!buildFileName(name, ".duz", directory, reason)) {
            failedPath = directory;
        } else {
            try {
                // Time-stamped names: the writer takes only the directory of `name`.
                outputFile = std::make_unique<CECD_OutputFile>(name.c_str(), &recordInfoSignal,
                                                               true, kMaxRecordFileMB);
            } catch (const std::exception& e) {
                failedPath = directory;
                reason = std::string("The recording file cannot be created: ") + e.what();
            }
        }
    }
    if (!failedPath.empty()) {
        recordingFailed(failedPath, reason);
    }
}

void DuzRecorder::stopRecord() {
    boost::mutex::scoped_lock guard(recordLock);
    outputFile.reset();
}

void DuzRecorder::recordingFailed(const std::string& path, const std::string& reason) {
    MoveDuzLoggerState(state, eRecording, eIdle);
    messenger.SendStatus("Error recording to " + path + "\n" + reason);
}

void DuzRecorder::OnMessage(unsigned int msgType, unsigned int length, const char* data) {
    if (msgType != SequencerApi::eMsgLiveImage || data == nullptr || length < sizeof(CTgtImg)) {
        return;
    }
    std::string failedPath;
    std::string reason;
    {
        boost::mutex::scoped_lock guard(recordLock);
        if (outputFile == nullptr) {
            return;
        }
        writeImage(data, failedPath, reason);
    }
    if (!reason.empty()) {
        recordingFailed(failedPath, reason);
    }
}

void DuzRecorder::writeImage(const char* data, std::string& failedPath, std::string& reason) {
    // The writer only reads the image; its interface takes it as the record code does.
    CTgtImg& image = *const_cast<CTgtImg*>(reinterpret_cast<const CTgtImg*>(data));
    bool written = false;
    try {
        written = outputFile->WriteTargetImage(image);
    } catch (const std::exception&) {
        written = false;
    }
    if (written) {
        return;
    }
    // A file with a partly written image cannot take further images; the recording ends here
    // and the host is told.
    failedPath = outputFile->GetFileInfo().fileName;
    reason = outputFile->isOpen() ? "An image could not be written into the file."
                                  : "The next recording file could not be created.";
    try {
        outputFile.reset();
    } catch (...) {
    }
}

void DuzRecorder::updateLoggerRecordInfo(const console::SOutputFileInfo* info) {
    if (info == nullptr) {
        return;
    }
    recordInfo = *info;
    messenger.Send(SequencerApi::eMsgRecordInfo, sizeof(recordInfo),
                   reinterpret_cast<const char*>(&recordInfo));
}
