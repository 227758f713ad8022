/*
 * Finds the simulator's functions by name in the comms library already in the process, and
 * describes that library in text. The address of KAV_GetVNumString, which is linked directly,
 * leads to the library's file and from there to a handle for the lookups. FindSimulator keeps the
 * outcome of the single search, and RequireSimulator and DescribeCommsLibrary build on it.
 */
#include "ovx4/sim_control.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KavrelComms/KavrelComms.h"

namespace ovx4tool {

namespace {

// The comms library as the loader resolved it for this process: the object that holds
// KAV_GetVNumString. Opening it again with RTLD_NOLOAD only hands out a reference to the object
// already loaded; it never loads another.
void* CommsHandle() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KAV_GetVNumString), &info) != 0 &&
        info.dli_fname != nullptr) {
        if (void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
            return handle;
        }
    }
    // When the loader gives no file or no handle, the names are looked up in the process's default
    // search order instead.
    return RTLD_DEFAULT;
}

// Converts the untyped address to the type of the field it fills, so F must match the real
// signature; nothing checks that at run time.
template <typename F>
bool Look(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

SimControl* LookUpSimulator() {
    static SimControl sim;
    void* h = CommsHandle();
    // Stops at the first missing name, which leaves later fields null. The half-filled table never
    // gets out, because null is then returned in its place.
    const bool all = Look(h, "KAVSIM_Reset", sim.Reset) && Look(h, "KAVSIM_AddHead", sim.AddHead) &&
                     Look(h, "KAVSIM_SetLineLossPercent", sim.SetLineLossPercent) &&
                     Look(h, "KAVSIM_SetFloodMode", sim.SetFloodMode) &&
                     Look(h, "KAVSIM_SetSilent", sim.SetSilent) &&
                     Look(h, "KAVSIM_PowerCycle", sim.PowerCycle) &&
                     Look(h, "KAVSIM_SetReplayMode", sim.SetReplayMode) &&
                     Look(h, "KAVSIM_SetSceneSeed", sim.SetSceneSeed) &&
                     Look(h, "KAVSIM_SetStatusPeriodMs", sim.SetStatusPeriodMs) &&
                     Look(h, "KAVSIM_HeadPingsSent", sim.HeadPingsSent) &&
                     Look(h, "KAVSIM_WaitHeadPingsSent", sim.WaitHeadPingsSent) &&
                     Look(h, "KAVSIM_ReplayTailTime", sim.ReplayTailTime);
    return all ? &sim : nullptr;
}

}  // namespace

const SimControl* FindSimulator() {
    // A local static is initialised once even when several threads arrive together, and a null
    // result is kept as well, so a failed search is not repeated.
    static const SimControl* const sim = LookUpSimulator();
    return sim;
}

const SimControl& RequireSimulator(const char* program) {
    const SimControl* sim = FindSimulator();
    if (sim == nullptr) {
        std::fprintf(stderr,
                     "%s: runs on simulated heads, and the comms library in use (%s) has no "
                     "simulator\n",
                     program, CommsVersionText().c_str());
        // Ends the process here, so the reference returned below never comes from a null pointer.
        std::exit(2);
    }
    return *sim;
}

std::string CommsVersionText() {
    char text[256] = {};
    const int n = KAV_GetVNumString(text, static_cast<int>(sizeof(text)));
    if (n <= 0) {
        return "(no version text)";
    }
    // Forces an end to the text even if the call filled the whole buffer; strnlen then stops at
    // the first terminator.
    text[sizeof(text) - 1] = '\0';
    std::string s(text, strnlen(text, sizeof(text)));
    // One line: a multi-line text is shown with its lines joined.
    for (char& c : s) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    // Line breaks at the end have become spaces by now, so this removes them too: "V1\r\n" ends as
    // "V1".
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

std::string CommsLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KAV_GetVNumString), &info) != 0 &&
        info.dli_fname != nullptr) {
        return info.dli_fname;
    }
    return std::string();
}

std::string DescribeCommsLibrary() {
    std::string s = "comms library: " + CommsVersionText();
    const std::string path = CommsLibraryPath();
    if (!path.empty()) {
        s += ", " + path;
    }
    s += FindSimulator() != nullptr ? ", with simulator" : ", no simulator";
    return s;
}

}  // namespace ovx4tool
