/*
 * Keeps one process-wide pointer to the installed faults and asks them for an error when a file
 * step is due.
 */
#include "DUZLogData/DuzFileFaults.h"

#include <atomic>

namespace duz_io {

namespace {

std::atomic<IFileFaults*>& Installed() {
    static std::atomic<IFileFaults*> faults{nullptr};
    return faults;
}

}  // namespace

void SetFileFaults(IFileFaults* faults) {
    // Pairs with the acquire in FileFaults: a thread that sees the pointer also sees the object
    // fully built.
    Installed().store(faults, std::memory_order_release);
}

IFileFaults* FileFaults() {
    return Installed().load(std::memory_order_acquire);
}

int InjectedFault(EFileStep step, const char* path, std::size_t bytes) {
    IFileFaults* faults = FileFaults();
    return faults != nullptr ? faults->Before(step, path, bytes) : 0;
}

}  // namespace duz_io
