/*
 * Opens a recording, waits until it is indexed, and hands its images and sensor records to Python.
 * The constructor fixes the image count and the damage found, so both can be read later without
 * the mutex. Read and SensorRecords move the same reading position and take turns through the
 * mutex. Errors thrown while the interpreter lock is released are kept as text and raised once it
 * is held again.
 */
#include "reader.h"

#include <stdexcept>

#include "DUZLogDataTypes/ecdlogsensor.h"
#include "errors.h"

namespace py = pybind11;

namespace ovx4py {

namespace {

// How the indexer found the file: the first damaged stretch it crossed, else how the file
// ends when that is not with its closing end marker.
Damage DamageOf(const CECD_InputFile::SDamageInfo& d) {
    Damage result;
    if (!d.damageOffsets.empty()) {
        result.found = true;
        result.offset = d.damageOffsets.front();
        result.text = d.firstReason;
        return result;
    }
    if (d.end == DuzRecordCursor::End::kClean) {
        return result;
    }
    result.found = true;
    result.offset = d.endOffset;
    // The reader's own reason, when it gives one, is preferred to the general sentences below.
    if (!d.firstReason.empty()) {
        result.text = d.firstReason;
    } else if (d.end == DuzRecordCursor::End::kGrowing) {
        result.text = "the file is still being written";
    } else {
        result.text = "the file ends without its closing end marker";
    }
    return result;
}

}  // namespace

FileReader::FileReader(const std::string& filePath) : path(filePath) {
    std::string failure;
    {
        py::gil_scoped_release unlocked;
        try {
            reader = std::make_unique<CECD_InputFile>(path.c_str());
            // Must come before the two queries below, which describe the whole file only once the
            // index is complete.
            reader->WaitForFileInfo();
            count = reader->GetNumImages();
            damage = DamageOf(reader->GetDamageInfo());
        } catch (const std::exception& e) {
            failure = e.what();
            // An empty `reader` marks the failure for the check after the block, even if the
            // exception had no text.
            reader.reset();
        }
    }
    if (!reader) {
        RaiseError(path + ": " + failure);
    }
}

std::shared_ptr<Image> FileReader::Read(unsigned int index) {
    // Valid indexes run from 0 to count - 1: with 3 images, index 3 raises IndexError.
    if (index >= count) {
        throw py::index_error("image " + std::to_string(index) + " of " + std::to_string(count));
    }
    auto image = std::make_shared<CTgtImg>();
    std::string failure;
    bool read = false;
    {
        py::gil_scoped_release unlocked;
        // Waited for without the interpreter lock, as another thread may hold it for a whole
        // decode. It is also released before that lock is taken back, so a SensorRecords call
        // waiting with the interpreter lock held gets its turn.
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
        // The error carries the record's position in the file, or 0 when the index has no entry
        // for it.
        const std::int64_t at = reader->GetRecordInfo(index, entry) ? entry.imagePosition : 0;
        RaiseDamaged(path + ": image " + std::to_string(index) + ": " + failure, path, at);
    }
    return std::make_shared<Image>(std::move(image));
}

py::list FileReader::SensorRecords(unsigned int index) {
    py::list result;
    // Held over the whole walk: GetNextSensorRecord goes on from where the last call left the
    // reader, and a Read in between would move it.
    std::lock_guard<std::mutex> hold(lock);
    for (CSensorInfo* s = reader->GetFirstSensorRecord(index); s != nullptr;
         s = reader->GetNextSensorRecord()) {
        // Frees the record even when one of the Python calls below throws.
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
