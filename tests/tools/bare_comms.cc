// A comms library with the network operations and nothing else: no simulator, and no head ever
// answers. Built as libKavrelComms.so.1 in a folder of its own, it stands for the maker's
// library in the tests that check what the tools and the library import from it.
#include <cstring>

#include "KavrelComms/KavrelComms.h"

namespace {
// These functions do nothing, return a constant or, in two cases, fill a buffer the caller passes
// in, so nothing is stored between calls and no order of calls matters. A setting passed to a
// setter cannot be read back through a getter. C linkage keeps the exported names unmangled, which
// lets a program find them by the plain names used here.
const char kVersionText[] = "bare comms 0.1 (no heads)";
}

extern "C" {

// Copies as much of the version text as fits and returns the number of characters without the
// terminator. With a length of 10 the 25 characters are cut to 9, giving "bare comm" and a null in
// the tenth byte. A length of 1 gives an empty string and returns 0, the same value as a refused
// call.
int KAV_GetVNumString(char* text, int length) {
    if (text == nullptr || length < 1) {
        return 0;
    }
    // sizeof counts the terminating null of the array, so one is taken off.
    int n = static_cast<int>(sizeof(kVersionText)) - 1;
    if (n > length - 1) {
        n = length - 1;
    }
    std::memcpy(text, kVersionText, static_cast<size_t>(n));
    text[n] = '\0';
    return n;
}
// Returns 1 whatever number is passed, without starting anything.
int KAV_StartKavrelNetworkWithResult(unsigned short) {
    return 1;
}
void KAV_SetKavrelSoftwareMode(char*) {}
// The pointer is dropped, so the handler is never called from here.
void KAV_SetHandlerFunction(void (*)(int, int, char*)) {}
void KAV_StopKavrelNetwork(void) {}

void KAVX_SetHeadType(unsigned short, int) {}
void KAVX_SetKavrelBeams(unsigned short, unsigned short) {}
void KAVX_UseAltSonarIPAddress(unsigned short, unsigned char, unsigned char, unsigned char,
                               unsigned char, unsigned char, unsigned char, unsigned char,
                               unsigned char) {}
void KAVX_TxToAltIPAddress(unsigned short, int) {}
void KAVX_SetPingMode(unsigned short, unsigned short) {}
void KAVX_SetVDSLSetting(unsigned short, unsigned short) {}
void KAVX_SetVelocimeterMode(unsigned short, unsigned short, unsigned short) {}
void KAVX_DeleteSonarID(unsigned short) {}
void KAVX_SetNetworkConfigToDefaults(unsigned short) {}
void KAVX_SetNetworkAdvertiseGigaBit(unsigned short, unsigned short) {}
void KAVX_SendKavrelNetworkConfig(unsigned short) {}

void KAVX_SetPingToDefaults(unsigned short) {}
void KAVX_SetExtModeOutOfWaterOverride(unsigned short, unsigned short) {}
void KAVX_SetInterPingPeriod(unsigned short, unsigned int) {}
void KAVX_SetRunMode(unsigned short, unsigned short, unsigned short) {}
void KAVX_SetTXSourceLevel(unsigned short, short) {}
void KAVX_SetExtModeSimADCFlag(unsigned short, unsigned short) {}
void KAVX_SetRangeCompression(unsigned short, unsigned short, unsigned short) {}
void KAVX_SetFilterBank(unsigned short, unsigned short) {}
void KAVX_AutoPingConfig(unsigned short, float, unsigned short, float) {}
void KAVX_SetPercentGain(unsigned short, unsigned short) {}
void KAVX_SetGainBoostParams(unsigned short, unsigned short, unsigned short, unsigned short) {}
void KAVX_SetGainClamp(unsigned short, unsigned short) {}
void KAVX_SetAuxPower(unsigned short, bool) {}
void KAVX_ConfigureTransducerFrequency(unsigned short, bool, bool) {}
void KAVX_SetBeamSpacing(unsigned short, short, float, float) {}
void KAVX_SendKavrelPingConfig(unsigned short) {}
void KAVX_SendKavrelStayAlive(unsigned short) {}

int KAVX_GetTXLength(unsigned short) {
    return 0;
}
// Returns 1 where the other numeric getters return 0, so a caller can multiply or divide by it
// without changing its value.
int KAVX_GetRequestedCompressionFactor(unsigned short) {
    return 1;
}
unsigned short KAVX_GetFilterBank(unsigned short) {
    return 0;
}
int KAVX_GetKavrelAperture(unsigned short) {
    return 0;
}
// The float array is left untouched, so the caller must not read it after the call unless it
// filled it before.
int KAVX_GetKavrelBeams(unsigned short, float*) {
    return 0;
}
int KAVX_GetKavrelModFrequency(unsigned short) {
    return 0;
}
int KAVX_GetAcousticZoomConfig(unsigned short, AcousticZoomConfig* config) {
    if (config == nullptr) {
        return 0;
    }
    // The structure is cleared before success is returned, so the caller reads zeros and not what
    // its memory held before.
    std::memset(config, 0, sizeof(*config));
    return 1;
}

}  // extern "C"
