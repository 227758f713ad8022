/*
 * Creates the module's two Python exception types and raises them from C++. BindErrors must run
 * first, since both raising functions use the global pointers it fills. Each sets Python's error
 * state and then throws error_already_set, which picks that state up, so the caller must hold the
 * GIL.
 */
#include "errors.h"

namespace py = pybind11;

namespace ovx4py {

namespace {

PyObject* g_error = nullptr;    // ovx4.Error; made once at import, kept for the process
PyObject* g_damaged = nullptr;  // ovx4.DamagedFileError, a subclass of ovx4.Error

}  // namespace

void BindErrors(py::module_& m) {
    g_error = PyErr_NewExceptionWithDoc("ovx4.Error",
                                        "The library refused a request; the text is its own.",
                                        PyExc_RuntimeError, nullptr);
    g_damaged = PyErr_NewExceptionWithDoc(
        "ovx4.DamagedFileError",
        "A DUZ file is damaged or cut off. Attributes: path, offset (byte offset of the first "
        "record that cannot be read whole).",
        g_error, nullptr);
    // add_object takes a reference of its own, so the globals keep theirs.
    m.add_object("Error", py::handle(g_error));
    m.add_object("DamagedFileError", py::handle(g_damaged));
}

void RaiseError(const std::string& text) {
    PyErr_SetString(g_error, text.c_str());
    throw py::error_already_set();
}

void RaiseDamaged(const std::string& text, const std::string& path, std::int64_t offset) {
    // The instance is made by hand because path and offset must be set on it before it is raised.
    py::object error = py::reinterpret_borrow<py::object>(g_damaged)(text);
    error.attr("path") = path;
    error.attr("offset") = offset;
    PyErr_SetObject(g_damaged, error.ptr());
    throw py::error_already_set();
}

}  // namespace ovx4py
