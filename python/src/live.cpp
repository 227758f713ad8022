/*
 * Carries messages from the library's threads to Python, and settings from Python to the library.
 * OnMessage checks a message and copies it into a ring slot under the queue lock; Get copies the
 * oldest one out under that lock, and Build makes the Python tuple once the interpreter lock is
 * held again. Live runs the session: Start gives the library a callback that shares the queue,
 * Configure works only between Start and Stop, and Stop closes the queue last. Starting, stopping,
 * configuring and waiting all happen with the interpreter lock released.
 */
#include "live.h"

#include <chrono>
#include <cstring>

#include <pybind11/stl.h>

#include "DUZLogData/ecdlogdatafilehandlers.h"
#include "Ovx4Sequencer/Ovx4SequencerApi.h"
#include "errors.h"
#include "image.h"

namespace py = pybind11;
using namespace SequencerApi;

namespace ovx4py {

namespace {

// A code without a case here reads as "refused"; Configure also prints the number, so such codes
// can still be told apart.
const char* ResultText(long code) {
    switch (code) {
        case eOvx4AlreadyStarted:
            return "already started";
        case eOvx4NotStarted:
            return "not started";
        case eOvx4OutOfRange:
            return "value out of range";
        case eOvx4WrongSize:
            return "value of the wrong size";
        case eOvx4BadIndex:
            return "index outside the playback list";
        default:
            return "refused";
    }
}

}  // namespace

// A capacity of 0 becomes 1, because ring positions are taken modulo the number of slots and an
// empty ring would divide by zero.
LiveQueue::LiveQueue(std::size_t capacity) : slots(capacity == 0 ? 1 : capacity) {}

// Reads `data` as the C++ type that the message type implies, so OnMessage must have checked the
// length first. Only the fields of that type are written; the others keep what an earlier message
// left, so a reader has to go by `type`.
void LiveQueue::Fill(Slot& slot, unsigned int type, unsigned long length, const char* data) {
    slot.type = type;
    switch (type) {
        case eMsgLiveImage:
        case eMsgPlayImage:
            slot.image = *reinterpret_cast<const CTgtImg*>(data);
            break;
        case eMsgRecordInfo: {
            const auto* info = reinterpret_cast<const console::SOutputFileInfo*>(data);
            slot.name = info->fileName;
            slot.numbers[0] = info->numImages;
            slot.numbers[1] = info->fileSize;
            slot.numbers[2] = info->diskSpaceAvailable;
            // Build casts this element back to a signed 64-bit integer, so an integer of -1, held
            // here as 2^64 - 1, comes out as -1 again.
            slot.numbers[3] = static_cast<std::uint64_t>(info->recordTimeRemaining);
            slot.percent = info->diskPercentAvailable;
            break;
        }
        case eMsgFileIndex: {
            std::uint32_t index = 0;
            // Copied bytewise because a char pointer promises no alignment for a 32-bit read.
            std::memcpy(&index, data, sizeof index);
            slot.numbers[0] = index;
            break;
        }
        case eMsgStatusText:
            slot.bytes = *reinterpret_cast<const std::string*>(data);
            break;
        default:  // status packets and anything newer: the raw bytes
            slot.bytes.assign(data, length);
            break;
    }
}

// A null pointer or a length that does not fit the type is counted as dropped and takes neither a
// slot nor a number. Status packets and types unknown here pass with any length, since Fill keeps
// them as raw bytes.
void LiveQueue::OnMessage(unsigned int type, unsigned long length, const char* data) noexcept {
    const bool image = type == eMsgLiveImage || type == eMsgPlayImage;
    if (data == nullptr || (image && length != sizeof(CTgtImg)) ||
        (type == eMsgRecordInfo && length != sizeof(console::SOutputFileInfo)) ||
        (type == eMsgFileIndex && length < 4) ||
        (type == eMsgStatusText && length != sizeof(std::string))) {
        std::lock_guard<std::mutex> hold(lock);
        ++dropped;
        return;
    }
    try {
        std::lock_guard<std::mutex> hold(lock);
        // Counted before the copy, so the count doubles as the message's number. A message pushed
        // out later keeps its number, and Python can see the loss as a jump in LastNumber.
        ++received;
        // With 4 slots, head 3 and size 4, head moves to 0 and size to 3; the new message then
        // goes to (0 + 3) % 4 = 3, the slot just given up.
        if (size == slots.size()) {  // Python is behind: the oldest goes
            head = (head + 1) % slots.size();
            --size;
            ++dropped;
        }
        Slot& slot = slots[(head + size) % slots.size()];
        Fill(slot, type, length, data);
        slot.number = received;
        // Grows only after the slot is complete: if a copy throws, the half-written slot stays
        // outside the used range and the next message overwrites it.
        ++size;
    } catch (...) {
        // The guard inside the try block was released while the exception unwound, so the mutex
        // can be taken again here.
        std::lock_guard<std::mutex> hold(lock);
        ++dropped;
        return;
    }
    // Get and WaitReceived wait on the same condition for different things, so waking a single
    // thread could pick one that has nothing to do.
    changed.notify_all();
}

// Creates Python objects and so needs the interpreter lock; Get calls it after leaving the queue
// lock, which keeps library threads from waiting on Python. A type without its own case keeps its
// number as the kind.
py::object LiveQueue::Build(Taken& taken) {
    const Slot& slot = taken.slot;
    switch (slot.type) {
        case eMsgLiveImage:
        case eMsgPlayImage:
            // Only the pointer moves: Get has already made the one copy out of the ring.
            return py::make_tuple(slot.type == eMsgLiveImage ? "image" : "play_image",
                                  std::make_shared<Image>(std::move(taken.image)));
        case eMsgRecordInfo: {
            py::dict d;
            d["file_name"] = slot.name;
            d["num_images"] = slot.numbers[0];
            d["file_size"] = slot.numbers[1];
            d["disk_space_available"] = slot.numbers[2];
            d["disk_percent_available"] = slot.percent;
            d["record_time_remaining"] = static_cast<std::int64_t>(slot.numbers[3]);
            return py::make_tuple("record", d);
        }
        case eMsgFileIndex:
            return py::make_tuple("file_index", slot.numbers[0]);
        case eMsgStatusText:
            return py::make_tuple("text", py::str(slot.bytes));
        case eMsgSonarStatus:
            return py::make_tuple("status", py::bytes(slot.bytes));
        default:
            return py::make_tuple(py::int_(slot.type), py::bytes(slot.bytes));
    }
}

py::object LiveQueue::Get(double timeoutSeconds) {
    Taken taken;
    bool got = false;
    {
        // Never wait for the queue lock while holding the interpreter lock, nor the reverse.
        py::gil_scoped_release unlocked;
        // Declared after `unlocked` and therefore destroyed before it: the queue lock is given up
        // before the interpreter lock is taken back.
        std::unique_lock<std::mutex> hold(lock);
        // Being closed counts as ready, so an empty closed queue gives None at once, while
        // messages still in the ring are handed out first.
        const auto ready = [this] { return size > 0 || closed; };
        if (timeoutSeconds < 0) {
            changed.wait(hold, ready);
        } else {
            changed.wait_for(hold, std::chrono::duration<double>(timeoutSeconds), ready);
        }
        if (size > 0) {
            Slot& slot = slots[head];
            taken.slot.type = slot.type;
            // Copied rather than moved out, so the slot keeps its buffers for the next message.
            if (slot.type == eMsgLiveImage || slot.type == eMsgPlayImage) {
                taken.image = std::make_shared<CTgtImg>(slot.image);
            } else {
                taken.slot.bytes = slot.bytes;
                taken.slot.name = slot.name;
                std::memcpy(taken.slot.numbers, slot.numbers, sizeof slot.numbers);
                taken.slot.percent = slot.percent;
            }
            lastNumber = slot.number;
            head = (head + 1) % slots.size();
            --size;
            got = true;
        }
    }
    return got ? Build(taken) : py::none();
}

void LiveQueue::Close() {
    {
        std::lock_guard<std::mutex> hold(lock);
        // Set under the lock so that a Get that has just found nothing ready cannot miss the
        // wake-up before it sleeps.
        closed = true;
    }
    changed.notify_all();
}

// Compares against messages accepted so far, including those since pushed out of the ring, so it
// can succeed while fewer than `count` are left to Get. Closing the queue does not end this wait.
bool LiveQueue::WaitReceived(std::uint64_t count, double timeoutSeconds) {
    py::gil_scoped_release unlocked;
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::duration<double>(timeoutSeconds),
                            [&] { return received >= count; });
}

std::uint64_t LiveQueue::LastNumber() const {
    std::lock_guard<std::mutex> hold(lock);
    return lastNumber;
}

// Covers messages pushed out of a full ring, those turned away for their length and those whose
// copy failed.
std::uint64_t LiveQueue::Dropped() const {
    std::lock_guard<std::mutex> hold(lock);
    return dropped;
}

std::uint64_t LiveQueue::Received() const {
    std::lock_guard<std::mutex> hold(lock);
    return received;
}

Live::Live(std::size_t capacity) : queue(std::make_shared<LiveQueue>(capacity)) {}

Live::~Live() {
    if (running) {
        py::gil_scoped_release unlocked;
        StopOvx4();
    }
}

void Live::Start() {
    if (running) {
        RaiseError("StartOvx4: this sequencer is already started");
    }
    // The callback holds its own reference to the queue, not to this object, so the queue lives as
    // long as the library keeps the callback.
    std::shared_ptr<LiveQueue> q = queue;
    long code = 0;
    // The error is carried out of the block as text, because raising a Python exception needs the
    // interpreter lock.
    std::string failure;
    {
        py::gil_scoped_release unlocked;
        try {
            code = StartOvx4([q](unsigned int type, unsigned long length, const char* data) {
                q->OnMessage(type, length, data);
            });
        } catch (const std::exception& e) {
            failure = e.what();
            // `running` is still false here, so neither Stop nor the destructor would stop a
            // library whose start threw.
            StopOvx4();
        }
    }
    if (!failure.empty()) {
        RaiseError("StartOvx4: " + failure);
    }
    if (code != eOvx4Ok) {
        RaiseError(std::string("StartOvx4: ") + ResultText(code) +
                   " (the library runs once per process)");
    }
    running = true;
}

// Does nothing when not started, so it may be called twice. The queue is closed after StopOvx4, so
// a waiting Get is not told of the end while the library can still deliver.
void Live::Stop() {
    if (!running) {
        return;
    }
    {
        py::gil_scoped_release unlocked;
        StopOvx4();
    }
    running = false;
    queue->Close();
}

void Live::Configure(int type, const py::object& value) {
    if (!running) {
        RaiseError("Ovx4ConfigSequencer: not started");
    }
    long code = 0;
    // Each case converts the Python value before calling this, since a cast needs the interpreter
    // lock that is released here. `p` points to a local of the case, which outlives the call.
    const auto config = [&](unsigned long size, const void* p) {
        py::gil_scoped_release unlocked;
        code = Ovx4ConfigSequencer(static_cast<EOvx4ConfigType>(type), size, p);
    };
    switch (type) {
        case eConfigRange: {
            const double v = value.cast<double>();
            config(sizeof v, &v);
            break;
        }
        case eConfigGain:
        case eConfigPlayFileIndex: {
            const std::uint32_t v = value.cast<std::uint32_t>();
            config(sizeof v, &v);
            break;
        }
        case eConfigSimulateADC:
        case eConfigRecord:
        case eConfigPause:
        case eConfigLoop: {
            // Sent as a single byte: the logger refuses a flag of any other size.
            const std::uint8_t v = value.cast<bool>() ? 1 : 0;
            config(sizeof v, &v);
            break;
        }
        case eConfigRecordFolder: {
            const std::string v = value.cast<std::string>();
            // The size is that of the std::string object, not of its text; the receiver casts the
            // pointer back to a std::string.
            config(sizeof v, &v);
            break;
        }
        case eConfigPlayFiles: {
            const std::vector<std::string> v = value.cast<std::vector<std::string>>();
            // Again the size of the object, the same for one file or a hundred; the logger
            // compares it with its own sizeof.
            config(sizeof v, &v);
            break;
        }
        case eConfigStopPlayback:
            config(0, nullptr);
            break;
        default:
            RaiseError("Ovx4ConfigSequencer: unknown configuration type " + std::to_string(type));
    }
    if (code != eOvx4Ok) {
        RaiseError("Ovx4ConfigSequencer(" + std::to_string(type) + "): " + ResultText(code) + " (" +
                   std::to_string(code) + ")");
    }
}

void BindLive(py::module_& m) {
    py::class_<Live>(m, "Live")
        .def(py::init<std::size_t>(), py::arg("capacity"))
        .def("start", &Live::Start)
        .def("stop", &Live::Stop)
        .def_property_readonly("running", &Live::Running)
        .def("configure", &Live::Configure, py::arg("type"), py::arg("value") = py::none())
        .def(
            "get", [](Live& l, double t) { return l.Queue().Get(t); }, py::arg("timeout"))
        .def(
            "wait_received",
            [](Live& l, std::uint64_t n, double t) { return l.Queue().WaitReceived(n, t); },
            py::arg("count"), py::arg("timeout"))
        .def_property_readonly("dropped", [](Live& l) { return l.Queue().Dropped(); })
        .def_property_readonly("received", [](Live& l) { return l.Queue().Received(); })
        .def_property_readonly("last_number", [](Live& l) { return l.Queue().LastNumber(); });
    m.def("library_version", [] { return std::string(GetLibraryVersionInfo()); });
    // Gives Python the numbers Configure takes under readable names; a type added to its switch
    // needs an entry here to be found by name.
    py::dict types;
    types["range"] = static_cast<int>(eConfigRange);
    types["gain"] = static_cast<int>(eConfigGain);
    types["simulate_adc"] = static_cast<int>(eConfigSimulateADC);
    types["record_folder"] = static_cast<int>(eConfigRecordFolder);
    types["record"] = static_cast<int>(eConfigRecord);
    types["play_files"] = static_cast<int>(eConfigPlayFiles);
    types["play_file_index"] = static_cast<int>(eConfigPlayFileIndex);
    types["pause"] = static_cast<int>(eConfigPause);
    types["loop"] = static_cast<int>(eConfigLoop);
    types["stop_playback"] = static_cast<int>(eConfigStopPlayback);
    m.attr("CONFIG_TYPES") = types;
}

}  // namespace ovx4py
