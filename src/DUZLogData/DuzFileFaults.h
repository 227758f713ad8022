// A seam in the system calls of the DUZ files being written, so that a test can stand in for a
// disk that stalls, fills up or fails, without such a disk.
#ifndef OVX4_DUZLOGDATA_DUZFILEFAULTS_H_
#define OVX4_DUZLOGDATA_DUZFILEFAULTS_H_

#include <cstddef>

namespace duz_io {

// The system calls of a file being written, in the order a file meets them.
enum class EFileStep {
    eCreate,  // the file is created
    eWrite,   // bytes go from the buffer to the file
    eSync,    // the file's data is flushed to the disk
    eClose,   // the file is closed
};

// Sees every step of every DUZ file written while it is installed.
class IFileFaults {
  public:
    virtual ~IFileFaults() = default;
    // Called on the thread that takes the step, just before it: `bytes` is the length of a
    // write (0 for the other steps). 0 lets the step go ahead; any other value is an errno value
    // the step then fails with, without the call being made. May block, as a stalled disk does.
    virtual int Before(EFileStep step, const char* path, std::size_t bytes) noexcept = 0;
};

// Installs `faults` for every file written from now on, in the whole process (null removes
// them). The object must stay alive until no file written while it was installed is open.
void SetFileFaults(IFileFaults* faults);
// The faults installed, or null.
IFileFaults* FileFaults();
// The fault the installed faults give `step` of the file at `path` (see IFileFaults::Before);
// 0 when none are installed.
int InjectedFault(EFileStep step, const char* path, std::size_t bytes);

}  // namespace duz_io

#endif  // OVX4_DUZLOGDATA_DUZFILEFAULTS_H_
