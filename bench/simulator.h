// The head simulator of the comms stand-in, for the benchmarks that run on simulated heads. Its
// controls are looked up at run time, so that the programs link only the comms operations.
#pragma once

#include "ovx4/sim_control.h"

inline const ovx4tool::SimControl& Sim() {
    static const ovx4tool::SimControl& sim = ovx4tool::RequireSimulator("benchmark");
    return sim;
}
