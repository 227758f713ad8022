/*
 * Lets Python control simulated sonar heads when the comms library in use offers the functions for
 * it. The bound function `simulator` calls Find, which looks the functions up by name once per
 * process and gives null unless it gets them all. Python then receives None, or a Simulator that
 * forwards its calls through the pointers found. Where a call concerns one head, Check turns a
 * refusal into a Python error.
 */
#include "simulator.h"

#include <dlfcn.h>

#include "KavrelComms/KavrelComms.h"
#include "KavrelComms/KavrelSim.h"
#include "errors.h"

namespace py = pybind11;

namespace ovx4py {

namespace {

// The controls the module offers, with the simulator's own signatures.
struct Controls {
    // decltype only takes the type, so naming these functions creates no link-time need for them,
    // and the pointers follow the header's signatures.
    decltype(&::KAVSIM_Reset) reset = nullptr;
    decltype(&::KAVSIM_AddHead) addHead = nullptr;
    decltype(&::KAVSIM_SetLineLossPercent) setLineLoss = nullptr;
    decltype(&::KAVSIM_SetStatusPeriodMs) setStatusPeriod = nullptr;
    decltype(&::KAVSIM_SetPinging) setPinging = nullptr;
    decltype(&::KAVSIM_SetSilent) setSilent = nullptr;
};

// F is deduced from the field passed in, so the cast matches that field's type. A missing name
// leaves null there and ends the chain of lookups in Find.
template <typename F>
bool Look(void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

// The comms library this process runs on is the object holding KAV_GetVNumString; opening it
// again with RTLD_NOLOAD only takes a reference to it (Python loads modules locally, so the
// global scope does not see it).
const Controls* Find() {
    // The first call runs the search and later calls reuse its result, null included; C++ makes
    // this initialisation happen once even with several threads.
    static const Controls* const found = [] {
        // Static because its address is returned and kept by each Simulator.
        static Controls c;
        Dl_info info{};
        void* handle = nullptr;
        // dladdr finds the file that holds a given address, and returns 0 when there is none.
        if (dladdr(reinterpret_cast<void*>(&KAV_GetVNumString), &info) != 0 &&
            info.dli_fname != nullptr) {
            // The handle is not closed, so the library stays loaded and the pointers looked up in
            // it stay valid.
            handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        }
        if (handle == nullptr) {
            return static_cast<const Controls*>(nullptr);
        }
        // All or nothing, because Simulator calls the pointers without testing them for null.
        const bool all = Look(handle, "KAVSIM_Reset", c.reset) &&
                         Look(handle, "KAVSIM_AddHead", c.addHead) &&
                         Look(handle, "KAVSIM_SetLineLossPercent", c.setLineLoss) &&
                         Look(handle, "KAVSIM_SetStatusPeriodMs", c.setStatusPeriod) &&
                         Look(handle, "KAVSIM_SetPinging", c.setPinging) &&
                         Look(handle, "KAVSIM_SetSilent", c.setSilent);
        return all ? static_cast<const Controls*>(&c) : nullptr;
    }();
    return found;
}

// Zero means refusal here, unlike the many C calls where it means success: a 0 from addHead for
// head 7 raises "add_head: refused for sonar 7" and the hint below.
void Check(int result, const char* what, unsigned int sonarId) {
    if (result == 0) {
        RaiseError(std::string(what) + ": refused for sonar " + std::to_string(sonarId) +
                   " (no such head, or the network runs)");
    }
}

class Simulator {
  public:
    explicit Simulator(const Controls& c) : c(c) {}
    // Concerns no single head, so there is no sonar number to report and Check is not used.
    void Reset() const { c.reset(); }
    void AddHead(unsigned short id, unsigned char typeCode, unsigned int ip) const {
        Check(c.addHead(id, typeCode, ip), "add_head", id);
    }
    void SetLineLoss(unsigned short id, double percent) const {
        Check(c.setLineLoss(id, percent), "set_line_loss", id);
    }
    void SetStatusPeriod(unsigned int ms) const { c.setStatusPeriod(ms); }
    void SetPinging(unsigned short id, bool on) const {
        Check(c.setPinging(id, on), "set_pinging", id);
    }
    void SetSilent(unsigned short id, bool on) const {
        Check(c.setSilent(id, on), "set_silent", id);
    }

  private:
    const Controls& c;
};

}  // namespace

void BindSimulator(py::module_& m) {
    py::class_<Simulator>(m, "Simulator",
                          "The comms stand-in's head simulator (not part of the maker's library).")
        .def("reset", &Simulator::Reset, "Back to one default head, no faults.")
        .def("add_head", &Simulator::AddHead, py::arg("sonar_id"), py::arg("type_code") = 30,
             py::arg("ip") = 0x7F000001u,
             "Adds a head (type 30 Torvik, 33 Halvik); the first after a reset replaces the "
             "default head. Only while the library is stopped.")
        .def("set_line_loss", &Simulator::SetLineLoss, py::arg("sonar_id"), py::arg("percent"))
        .def("set_status_period_ms", &Simulator::SetStatusPeriod, py::arg("ms"))
        .def("set_pinging", &Simulator::SetPinging, py::arg("sonar_id"), py::arg("pinging"))
        .def("set_silent", &Simulator::SetSilent, py::arg("sonar_id"), py::arg("silent"));
    m.def(
        "simulator",
        []() -> py::object {
            const Controls* c = Find();
            if (c == nullptr) {
                return py::none();
            }
            // Python gets its own copy of this small object, which refers to the same static
            // table.
            return py::cast(Simulator(*c));
        },
        "The head simulator of the comms library in use, or None when it has none.");
}

}  // namespace ovx4py
