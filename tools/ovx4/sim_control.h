// The head simulator's controls, found at run time in the comms library this process runs on.
//
// The stand-in comms library carries a head simulator with controls of its own; the maker's
// library has none. Programs that must run on either never link those controls: they look
// them up here and use them only when present, so that the loader never asks for a name the
// maker's library does not have.
#pragma once

#include <string>

#include "KavrelComms/KavrelSim.h"

namespace ovx4tool {

// The controls this code base uses, with the simulator's own signatures.
struct SimControl {
    decltype(&::KAVSIM_Reset) Reset = nullptr;
    decltype(&::KAVSIM_AddHead) AddHead = nullptr;
    decltype(&::KAVSIM_SetLineLossPercent) SetLineLossPercent = nullptr;
    decltype(&::KAVSIM_SetFloodMode) SetFloodMode = nullptr;
    decltype(&::KAVSIM_SetSilent) SetSilent = nullptr;
    decltype(&::KAVSIM_PowerCycle) PowerCycle = nullptr;
    decltype(&::KAVSIM_SetReplayMode) SetReplayMode = nullptr;
    decltype(&::KAVSIM_SetSceneSeed) SetSceneSeed = nullptr;
    decltype(&::KAVSIM_SetStatusPeriodMs) SetStatusPeriodMs = nullptr;
    decltype(&::KAVSIM_HeadPingsSent) HeadPingsSent = nullptr;
    decltype(&::KAVSIM_WaitHeadPingsSent) WaitHeadPingsSent = nullptr;
    decltype(&::KAVSIM_ReplayTailTime) ReplayTailTime = nullptr;
};

// The simulator of the loaded comms library; null when that library has none (or lacks any of
// the controls above). Looked up once; thread-safe.
const SimControl* FindSimulator();

// For programs that run on simulated heads only: the simulator, or (when the comms library has
// none) a message naming the library on standard error and exit code 2.
const SimControl& RequireSimulator(const char* program);

// The loaded comms library's version text, as it reports it.
std::string CommsVersionText();

// The file the comms library was loaded from; empty when the loader does not say.
std::string CommsLibraryPath();

// One line naming the comms library: its version text, its file, and whether it simulates.
std::string DescribeCommsLibrary();

}  // namespace ovx4tool
