#include "console/kavrel_controller.h"

#include <cstring>

#include "KavrelComms/KavrelComms.h"

namespace console {

std::atomic<KavrelController*> pKavrelController{nullptr};

namespace {

// Held by the handler from reading pKavrelController until the forwarding call has returned,
// and taken once by the destructor after clearing the pointer. Without it a handler that read
// the pointer just before it was cleared could still reach a controller being freed, whatever
// the comms library guarantees about unregistering.
boost::mutex handlerGate;

}  // namespace

KavrelController::KavrelController(DataCallback callback) : callback_(std::move(callback)) {
    pKavrelController.store(this);
    if (!ConstructKavrelController()) {
        pKavrelController.store(nullptr);
        throw false;
    }
}

KavrelController::~KavrelController() {
    pKavrelController.store(nullptr);
    DestructKavrelController();
    { boost::mutex::scoped_lock gate(handlerGate); }
    { boost::mutex::scoped_lock guard(lock_); }
}

bool KavrelController::ConstructKavrelController() {
    char version[255];
    std::memset(version, 0, sizeof(version));
    KAV_GetVNumString(version, 254);
    if (KAV_StartKavrelNetworkWithResult(0) == 0) {
        return false;
    }
    char mode[] = "Nalc";
    KAV_SetKavrelSoftwareMode(mode);
    KAV_SetHandlerFunction(&KavrelController::OnKavrelData);
    return true;
}

void KavrelController::DestructKavrelController() {
    KAV_SetHandlerFunction(nullptr);
    KAVX_DeleteSonarID(0);
    KAV_StopKavrelNetwork();
}

void KavrelController::OnKavrelData(int type, int length, char* data) {
    boost::mutex::scoped_lock gate(handlerGate);
    KavrelController* controller = pKavrelController.load();
    if (controller == nullptr) {
        return;
    }
    controller->KavDatahandler(type, length, data);
}

void KavrelController::KavDatahandler(int type, int length, char* data) {
    boost::mutex::scoped_lock guard(lock_);
    if (callback_.empty()) {
        return;
    }
    try {
        callback_(type, length, data);
    } catch (...) {
        // A failure in handling one packet must not unwind into the comms library's thread;
        // the packet is lost, the next one is handled as usual.
    }
}

}  // namespace console
