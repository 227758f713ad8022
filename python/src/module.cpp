// ovx4._ovx4: the compiled part of the ovx4 Python package (see python/ovx4/__init__.py).
#include <pybind11/pybind11.h>

#include "errors.h"
#include "image.h"
#include "live.h"
#include "reader.h"
#include "simulator.h"

PYBIND11_MODULE(_ovx4, m) {
    m.doc() = "Ovx4 library bindings: DUZ recordings, live images, simulated heads.";
    ovx4py::BindErrors(m);
    ovx4py::BindImage(m);
    ovx4py::BindReader(m);
    ovx4py::BindLive(m);
    ovx4py::BindSimulator(m);
}
