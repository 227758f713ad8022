// The head simulator's controls of the comms stand-in, found at run time. The maker's comms
// library has none, so the module never links them: ovx4.simulator() is None there.
#pragma once

#include <pybind11/pybind11.h>

namespace ovx4py {

void BindSimulator(pybind11::module_& m);

}  // namespace ovx4py
