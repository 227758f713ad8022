// The module's exceptions: ovx4.Error for whatever the library refuses, with the library's text,
// and ovx4.DamagedFileError for a DUZ file that is damaged or cut off, with the byte offset of
// the first record that could not be read whole.
#pragma once

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

namespace ovx4py {

void BindErrors(pybind11::module_& m);

// Raises ovx4.Error with `text` (as a C++ exception that pybind11 turns into it).
[[noreturn]] void RaiseError(const std::string& text);

// Raises ovx4.DamagedFileError(text) with the attributes path and offset.
[[noreturn]] void RaiseDamaged(const std::string& text, const std::string& path,
                               std::int64_t offset);

}  // namespace ovx4py
