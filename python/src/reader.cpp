#include "reader.h"

#include <fstream>
#include <stdexcept>

#include <boost/archive/binary_iarchive.hpp>

#include "DUZLogDataTypes/ecdlogmisc.h"
#include "DUZLogDataTypes/ecdlogsensor.h"
#include "errors.h"

namespace py = pybind11;

namespace ovx4py {

namespace {

constexpr std::uint16_t kEndMarker = 0xDEDE;

std::int64_t Position(std::istream& in) {
    return static_cast<std::int64_t>(
        in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
}

}  // namespace

FileReader::FileReader(const std::string& filePath) : path(filePath) {
    std::string failure;
    {
        py::gil_scoped_release unlocked;
        try {
            reader = std::make_unique<CECD_InputFile>(path.c_str());
            reader->WaitForFileInfo();
            count = reader->GetNumImages();
            std::int64_t from = static_cast<std::int64_t>(CLogFileHeader::kDiskBytes);
            CECD_InputFile::SFileRecordInfo last;
            if (count > 0 && reader->GetRecordInfo(count - 1, last)) {
                from = last.imagePosition;
            }
            // Damage in the middle is crossed by the indexer, which tells where it began; the
            // end after the last image is checked here.
            const CECD_InputFile::SDamageInfo crossed = reader->GetDamageInfo();
            if (!crossed.damageOffsets.empty()) {
                damage.found = true;
                damage.offset = crossed.damageOffsets.front();
                damage.text = crossed.firstReason;
            } else {
                damage = CheckEnd(from);
            }
        } catch (const std::exception& e) {
            failure = e.what();
            reader.reset();
        }
    }
    if (!reader) {
        RaiseError(path + ": " + failure);
    }
}

Damage FileReader::CheckEnd(std::int64_t from) const {
    Damage result;
    std::ifstream in(path.c_str(), std::ios_base::binary | std::ios_base::in);
    std::streambuf& buffer = *in.rdbuf();
    const std::int64_t length =
        static_cast<std::int64_t>(buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in));
    buffer.pubseekpos(from, std::ios_base::in);
    boost::archive::binary_iarchive archive(buffer,
                                            boost::archive::no_header | boost::archive::no_codecvt);
    CTgtImg scratch;
    std::int64_t position = from;
    try {
        for (;;) {
            position = Position(in);
            if (length - position == 2) {
                std::uint16_t marker = 0;
                DuzRead(archive, marker);
                if (marker == kEndMarker) {
                    return result;
                }
                throw std::runtime_error("the last two bytes are not the closing end marker");
            }
            if (length - position < 2) {
                throw std::runtime_error("the file ends without its closing end marker");
            }
            CRecordHeader header;
            header.serialize(archive, 0);
            if (header.GetRecordType() == CRecordHeader::eSensorRecord) {
                CSensorInfo* sensor = nullptr;
                CECD_InputFile::ProcessSensorRecord(archive, sensor);
                delete sensor;
            } else {
                CECD_InputFile::ProcessSonarRecord(archive, header.GetRecordType(), scratch);
            }
        }
    } catch (const std::exception& e) {
        result.found = true;
        result.offset = position;
        result.text = e.what();
    }
    return result;
}

std::shared_ptr<Image> FileReader::Read(unsigned int index) {
    if (index >= count) {
        throw py::index_error("image " + std::to_string(index) + " of " + std::to_string(count));
    }
    auto image = std::make_shared<CTgtImg>();
    std::string failure;
    bool read = false;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(lock);
        try {
            unsigned int interval = 0;
            read = reader->GetTargetImage(index, *image, interval);
            if (!read) {
                failure = "image " + std::to_string(index) + " is not in the index";
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!read) {
        CECD_InputFile::SFileRecordInfo entry;
        const std::int64_t at = reader->GetRecordInfo(index, entry) ? entry.imagePosition : 0;
        RaiseDamaged(path + ": image " + std::to_string(index) + ": " + failure, path, at);
    }
    return std::make_shared<Image>(std::move(image));
}

py::list FileReader::SensorRecords(unsigned int index) {
    py::list result;
    std::lock_guard<std::mutex> hold(lock);
    for (CSensorInfo* s = reader->GetFirstSensorRecord(index); s != nullptr;
         s = reader->GetNextSensorRecord()) {
        std::unique_ptr<CSensorInfo> owned(s);
        py::dict d;
        d["type"] = static_cast<unsigned int>(owned->sensorType);
        d["value"] = owned->sensorValue;
        d["word"] = owned->sensorWord;
        d["byte"] = owned->sensorByte;
        result.append(d);
    }
    return result;
}

py::object FileReader::DamageInfo() const {
    if (!damage.found) {
        return py::none();
    }
    return py::make_tuple(damage.offset, damage.text);
}

void BindReader(py::module_& m) {
    py::class_<FileReader, std::shared_ptr<FileReader>>(m, "FileReader")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def_property_readonly("path", &FileReader::Path)
        .def("__len__", &FileReader::Count)
        .def("read", &FileReader::Read, py::arg("index"))
        .def("sensor_records", &FileReader::SensorRecords, py::arg("index"))
        .def_property_readonly("damage", &FileReader::DamageInfo);
}

}  // namespace ovx4py
