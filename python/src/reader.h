// One DUZ file opened for Python: the library's reader (CECD_InputFile) with its index complete,
// and whether the file ends cleanly.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <pybind11/pybind11.h>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "image.h"

namespace ovx4py {

// Where a file stops being readable, when it does.
struct Damage {
    bool found = false;
    std::int64_t offset = 0;  // first byte of the record that is not whole
    std::string text;         // the library's (or the archive's) text
};

class FileReader {
  public:
    // Opens the file and waits until it is indexed (without the interpreter lock). Raises
    // ovx4.Error with the library's text when the file cannot be read at all.
    explicit FileReader(const std::string& path);

    const std::string& Path() const { return path; }
    unsigned int Count() const { return count; }
    // Image `index` (0-based), decoded without the interpreter lock.
    std::shared_ptr<Image> Read(unsigned int index);
    // The sensor records stored before image `index`, as dicts.
    pybind11::list SensorRecords(unsigned int index);
    // None for a file that ends cleanly, else (offset, text).
    pybind11::object DamageInfo() const;

  private:
    std::string path;
    std::unique_ptr<CECD_InputFile> reader;  // reading functions serialised by `lock`
    std::mutex lock;                         // guards the reading position of `reader`
    unsigned int count = 0;                  // images indexed; constant after opening
    Damage damage;                           // constant after opening
};

void BindReader(pybind11::module_& m);

}  // namespace ovx4py
