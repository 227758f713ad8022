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
    Installed().store(faults, std::memory_order_release);
}

IFileFaults* FileFaults() {
    return Installed().load(std::memory_order_acquire);
}

}  // namespace duz_io
