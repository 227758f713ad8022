// Controls of the simulated heads.
#include "KavrelComms/KavrelSim.h"

#include <algorithm>
#include <cmath>

#include "KavrelComms/Simulator.h"

using kavsim::Guarded;
using kavsim::HeadSimulator;
using kavsim::IdState;
using kavsim::Simulator;

extern "C" {

// Gives a host control over the simulated heads and lets it inspect what they were sent and what
// they did. Controls of a head's behaviour mainly change a HeadSimulator inside
// Simulator::WithHead and return its result, while the LastSent queries lock the simulator
// themselves and read the id's state. A head and an id's state are separate things under the same
// number: the state is obtained through Id, but a head has to be found and may be absent. Tests
// can add a head, adjust it, stage and send a configuration through the comms interface, then wait
// on the head's counters and read back the result.
void KAVSIM_Reset(void) {
    Guarded([] { Simulator::Instance().Reset(); });
}

int KAVSIM_AddHead(unsigned short sonarId, unsigned char typeCode, unsigned int ipAddress) {
    return Guarded(0, [&] { return Simulator::Instance().AddHead(sonarId, typeCode, ipAddress); });
}

int KAVSIM_SetHeadVersions(unsigned short sonarId, unsigned short bfVersion,
                           unsigned short daVersion) {
    return Guarded(0, [&] {
        // Both versions change within one visit to the head, so they are set as a pair.
        return Simulator::Instance().WithHead(sonarId, [&](HeadSimulator& h) {
            h.bfVersion = bfVersion;
            h.daVersion = daVersion;
        });
    });
}

void KAVSIM_SetNetworkStartResult(int result) {
    Guarded([&] { Simulator::Instance().SetNetworkStartResult(result); });
}

void KAVSIM_SetStatusPeriodMs(unsigned int periodMs) {
    Guarded([&] { Simulator::Instance().SetStatusPeriodMs(periodMs); });
}

int KAVSIM_SetLineLossPercent(unsigned short sonarId, double percent) {
    return Guarded(0, [&] {
        return Simulator::Instance().WithHead(sonarId, [&](HeadSimulator& h) {
            // The finite test comes first because std::clamp would pass a NaN through. So 130
            // becomes 100 and -5 becomes 0, but infinity becomes 0, not 100.
            h.lossPercent = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
        });
    });
}

int KAVSIM_SetPinging(unsigned short sonarId, bool pinging) {
    return Guarded(0, [&] {
        return Simulator::Instance().WithHead(sonarId, [&](HeadSimulator& h) {
            h.pinging = pinging;
            // Stopping also clears what the head still has pending, so old work does not carry
            // over to a later start. Switching pinging on clears nothing.
            if (!pinging) {
                h.ClearPending();
            }
        });
    });
}

int KAVSIM_SetSilent(unsigned short sonarId, bool silent) {
    return Guarded(0, [&] {
        return Simulator::Instance().WithHead(sonarId, [&](HeadSimulator& h) {
            h.silent = silent;
            // Same rule as for pinging: going silent discards pending work, so ending the silence
            // does not bring it back.
            if (silent) {
                h.ClearPending();
            }
        });
    });
}

int KAVSIM_PowerCycle(unsigned short sonarId, unsigned int silentMs) {
    return Guarded(0, [&] { return Simulator::Instance().PowerCycle(sonarId, silentMs); });
}

int KAVSIM_SetLostTails(unsigned short sonarId, bool lost) {
    return Guarded(0, [&] {
        return Simulator::Instance().WithHead(sonarId,
                                              [&](HeadSimulator& h) { h.lostTails = lost; });
    });
}

int KAVSIM_SetFloodMode(unsigned short sonarId, bool flood) {
    return Guarded(0, [&] {
        return Simulator::Instance().WithHead(sonarId, [&](HeadSimulator& h) { h.flood = flood; });
    });
}

int KAVSIM_SetFreeRunning(unsigned short sonarId, bool freeRunning) {
    return Guarded(0, [&] {
        return Simulator::Instance().WithHead(
            sonarId, [&](HeadSimulator& h) { h.freeRunning = freeRunning; });
    });
}

int KAVSIM_SetReplayMode(unsigned short sonarId, bool replay) {
    return Guarded(0, [&] {
        return Simulator::Instance().WithHead(sonarId, [&](HeadSimulator& h) {
            // The ring is created on first use and kept when replay is switched off, so switching
            // it on again continues with the same ring and its earlier entries. It is created
            // before the flag is set, so replay is not on without a ring.
            if (replay && !h.tailTimes) {
                h.tailTimes = std::make_unique<kavsim::TailTimes>();
            }
            h.replay = replay;
        });
    });
}

int KAVSIM_ReplayTailTime(unsigned short sonarId, unsigned short pingNumber, long long* steadyNs) {
    return Guarded(0, [&] {
        // Only to find the head: the ring itself is read without the lock, and the delivery
        // thread is not woken as WithHead would.
        Simulator& sim = Simulator::Instance();
        auto lk = sim.Lock();
        HeadSimulator* h = sim.FindHead(sonarId);
        long long ns = 0;
        // The tests run left to right, so a missing head or ring is ruled out before it is
        // dereferenced. With replay off the answer is 0 even if the ring still holds the ping.
        const bool found =
            h != nullptr && h->replay && h->tailTimes && h->tailTimes->Find(pingNumber, ns);
        // On a return of 0 the caller's variable is left unwritten; a null steadyNs gives 0 even
        // for a ping that was found.
        if (!found || steadyNs == nullptr) {
            return 0;
        }
        *steadyNs = ns;
        return 1;
    });
}

int KAVSIM_SetSceneSeed(unsigned short sonarId, unsigned int seed) {
    return Guarded(0, [&] {
        return Simulator::Instance().WithHead(sonarId, [&](HeadSimulator& h) { h.seed = seed; });
    });
}

int KAVSIM_SetAcousticZoom(unsigned short sonarId, const AcousticZoomConfig* config) {
    return Guarded(0, [&] {
        if (config == nullptr) {
            return 0;
        }
        Simulator& sim = Simulator::Instance();
        auto lk = sim.Lock();
        // Goes through Id, not FindHead, so the zoom can be set before a head with this number is
        // added. The record is copied whole and its fields are not checked here.
        sim.Id(sonarId).zoom = *config;
        return 1;
    });
}

int KAVSIM_Deliver(int type, int length, const char* data) {
    return Guarded(0, [&] { return Simulator::Instance().Deliver(type, length, data); });
}

int KAVSIM_IsNetworkRunning(void) {
    return Guarded(0, [] { return Simulator::Instance().IsRunning() ? 1 : 0; });
}

unsigned int KAVSIM_PingConfigsSent(unsigned short id) {
    return Guarded(0u, [&] {
        Simulator& sim = Simulator::Instance();
        auto lk = sim.Lock();
        // Counts configurations sent for the id, which is separate from the pings its head has
        // sent; KAVSIM_HeadPingsSent reports those.
        return sim.Id(id).configsSent;
    });
}

unsigned short KAVSIM_LastSentGain(unsigned short id) {
    return Guarded(static_cast<unsigned short>(0), [&] {
        Simulator& sim = Simulator::Instance();
        auto lk = sim.Lock();
        const IdState& st = sim.Id(id);
        // Reads the last configuration sent, so settings staged since then do not show. A result
        // of 0 means either that nothing was sent or that the gain sent was 0; the return value of
        // KAVSIM_LastSentConfig tells the two apart.
        return st.anySent ? st.lastSent.gain : static_cast<unsigned short>(0);
    });
}

double KAVSIM_LastSentRange(unsigned short id) {
    return Guarded(0.0, [&] {
        Simulator& sim = Simulator::Instance();
        auto lk = sim.Lock();
        const IdState& st = sim.Id(id);
        return st.anySent ? st.lastSent.range : 0.0;
    });
}

int KAVSIM_LastSentConfig(unsigned short id, KavSimPingConfig* out) {
    return Guarded(0, [&] {
        Simulator& sim = Simulator::Instance();
        auto lk = sim.Lock();
        const IdState& st = sim.Id(id);
        // Nothing is written to out in either case, so the caller must look at the return value
        // before using the record.
        if (out == nullptr || !st.anySent) {
            return 0;
        }
        const kavsim::PingConfig& c = st.lastSent;
        // Filled as a zeroed local and copied out in one assignment at the end, so a field added
        // to the record reads 0 until it gets a line here.
        KavSimPingConfig r{};
        r.range = c.range;
        r.speedOfSound = c.sos;
        r.interPingPeriod = c.interPingPeriod;
        r.percentGain = c.gain;
        r.outOfWaterOverride = c.outOfWaterOverride;
        r.runModeUnit = c.runModeUnit;
        r.runMode = c.runMode;
        r.txSourceLevel = c.txSourceLevel;
        r.simulateADC = c.simulateADC;
        r.compressionCode = c.compressionCode;
        r.compressionFlag = c.compressionFlag;
        r.filterBank = c.filterBank;
        for (int i = 0; i < 3; ++i) {
            r.gainBoost[i] = c.gainBoost[i];
        }
        r.gainClamp = c.gainClamp;
        r.beamSpacingMode = c.beamSpacingMode;
        r.beamSpacingFirst = c.beamSpacingFirst;
        r.beamSpacingLast = c.beamSpacingLast;
        // Flags leave as 0 or 1 so that a C caller sees plain numbers.
        r.auxPower = c.auxPower ? 1 : 0;
        r.lowFrequency = c.lowFrequency ? 1 : 0;
        r.transducerFlag = c.transducerFlag ? 1 : 0;
        r.defaultsSet = c.defaultsSet ? 1 : 0;
        r.autoConfigured = c.autoConfigured ? 1 : 0;
        *out = r;
        return 1;
    });
}

unsigned int KAVSIM_HeadPingsSent(unsigned short sonarId) {
    return Guarded(0u, [&] {
        unsigned int n = 0;
        // The result of WithHead is ignored: if the lambda does not run, n keeps its 0, so an
        // absent head looks the same as one that has sent nothing.
        Simulator::Instance().WithHead(sonarId, [&](HeadSimulator& h) { n = h.pingsSent; });
        return n;
    });
}

unsigned int KAVSIM_HeadStatusSent(unsigned short sonarId) {
    return Guarded(0u, [&] {
        unsigned int n = 0;
        Simulator::Instance().WithHead(sonarId, [&](HeadSimulator& h) { n = h.statusSent; });
        return n;
    });
}

int KAVSIM_WaitHeadPingsSent(unsigned short sonarId, unsigned int count, unsigned int timeoutMs) {
    return Guarded(0,
                   [&] { return Simulator::Instance().WaitHead(sonarId, true, count, timeoutMs); });
}

int KAVSIM_WaitHeadStatusSent(unsigned short sonarId, unsigned int count, unsigned int timeoutMs) {
    return Guarded(
        0, [&] { return Simulator::Instance().WaitHead(sonarId, false, count, timeoutMs); });
}

int KAVSIM_CallLog(unsigned short id, char* buf, int size) {
    // The last argument picks the form of the log: false here, true for the detailed variant
    // below.
    return Guarded(0, [&] { return Simulator::Instance().CallLog(id, buf, size, false); });
}

int KAVSIM_CallLogDetailed(unsigned short id, char* buf, int size) {
    return Guarded(0, [&] { return Simulator::Instance().CallLog(id, buf, size, true); });
}

void KAVSIM_ClearCallLog(unsigned short id) {
    Guarded([&] { Simulator::Instance().ClearCallLog(id); });
}

}  // extern "C"
