// The comms interface over the simulator: every call is logged for its id, staged settings
// change the id's staged configuration, queries answer from it and from the head's model.
#include "KavrelComms/KavrelComms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "KavrelComms/Simulator.h"

using kavsim::Guarded;
using kavsim::IdState;
using kavsim::Simulator;

namespace {

// Implements the C interface as thin wrappers over the shared Simulator. A staged setting passes
// through Stage and WithId, which take the simulator lock, look up the id's state, log the call
// and then change that state. The ping setters write only to the staged configuration, and nothing
// goes out until KAVX_SendKavrelPingConfig hands the state to the simulator. Queries take the same
// lock but read the staged values, so they answer for the next ping configuration rather than the
// last one sent. Network calls go straight to the Simulator without WithId.
constexpr const char* kVersionText = "KavrelComms 1.0.0 (simulated heads)";

// Runs f(state) for id under the simulator lock.
template <class F>
auto WithId(unsigned short id, F&& f) {
    // The lock is taken before the id lookup and held until f has returned, so f may use the state
    // reference freely but must not keep it. The plain auto return type copies the result, so no
    // reference into the state leaves the lock.
    Simulator& sim = Simulator::Instance();
    auto lk = sim.Lock();
    return f(sim, sim.Id(id));
}

// A staged setting: logged, then applied to the staged configuration.
template <class F>
void Stage(unsigned short id, F&& f) {
    // The result of f is dropped, so a setting that has to report something to its caller needs
    // Guarded and WithId directly, as the queries do.
    Guarded([&] { WithId(id, f); });
}

}  // namespace

extern "C" {

int KAV_GetVNumString(char* text, int length) {
    return Guarded(0, [&] {
        // The call takes no id, so it is logged under id 0, and this happens before the argument
        // check so that a refused call is logged too.
        WithId(0, [](Simulator& s, IdState& st) { s.Log(st, "KAV_GetVNumString()"); });
        if (text == nullptr || length < 1) {
            return 0;
        }
        // One byte is kept back for the NUL, and longer text is cut. The version text has 35
        // characters, so a length of 12 gives n = 11 and yields "KavrelComms" plus the NUL, while
        // a length of 1 writes just the NUL and returns 0.
        const int n = std::min<int>(length - 1, static_cast<int>(std::strlen(kVersionText)));
        std::memcpy(text, kVersionText, static_cast<std::size_t>(n));
        text[n] = '\0';
        return n;
    });
}

int KAV_StartKavrelNetworkWithResult(unsigned short options) {
    return Guarded(0, [&] { return Simulator::Instance().Start(options); });
}

void KAV_SetKavrelSoftwareMode(char* mode) {
    Guarded([&] { Simulator::Instance().SetSoftwareMode(mode); });
}

void KAV_SetHandlerFunction(void (*handler)(int, int, char*)) {
    Guarded([&] { Simulator::Instance().SetHandler(handler); });
}

void KAV_StopKavrelNetwork(void) {
    Guarded([&] { Simulator::Instance().Stop(); });
}

// ---- Sonar set-up ----

void KAVX_SetHeadType(unsigned short id, int typeCode) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetHeadType(%u,%d)", id, typeCode);
        // Kept beside the staged configuration, not in it, so KAVX_SetPingToDefaults leaves the
        // head type alone.
        st.headType = typeCode;
    });
}

void KAVX_SetKavrelBeams(unsigned short id, unsigned short beams) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetKavrelBeams(%u,%u)", id, beams);
        // Stored as asked, without a limit. KAVX_GetKavrelBeams turns it into a usable count
        // against the model that applies at the time of the query.
        st.beams = beams;
    });
}

void KAVX_UseAltSonarIPAddress(unsigned short id, unsigned char a0, unsigned char a1,
                               unsigned char a2, unsigned char a3, unsigned char m0,
                               unsigned char m1, unsigned char m2, unsigned char m3) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_UseAltSonarIPAddress(%u,%u,%u,%u,%u,%u,%u,%u,%u)", id, a0, a1, a2, a3, m0,
              m1, m2, m3);
        // Packs a0 as the lowest byte and a3 as the highest: 1, 2, 3, 4 give 0x04030201. The casts
        // matter because an unsigned char promotes to int, and shifting a byte of 128 or more left
        // by 24 would not fit a signed int. The mask bytes appear in the log but not in the stored
        // address.
        st.altAddress = (static_cast<unsigned>(a3) << 24) | (static_cast<unsigned>(a2) << 16) |
                        (static_cast<unsigned>(a1) << 8) | a0;
    });
}

void KAVX_TxToAltIPAddress(unsigned short id, int enable) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_TxToAltIPAddress(%u,%d)", id, enable);
        // This hands the head its set-up: a head that lost it in a power cycle pings again.
        kavsim::HeadSimulator* head = s.FindHead(id);
        // An id can have state without having a head, hence the null test. A powered-down head
        // keeps its flag, so the call has to be repeated once the head is back. Passing enable as
        // 0 is logged and changes nothing else.
        if (enable != 0 && head != nullptr && !head->poweredDown) {
            head->awaitingSetUp = false;
        }
    });
}

void KAVX_SetPingMode(unsigned short id, unsigned short mode) {
    // Leaves both the set-up and the staged configuration as they were; the log entry is the
    // call's record.
    Stage(id, [&](Simulator& s, IdState& st) { s.Log(st, "KAVX_SetPingMode(%u,%u)", id, mode); });
}

void KAVX_SetVDSLSetting(unsigned short id, unsigned short setting) {
    Stage(id,
          [&](Simulator& s, IdState& st) { s.Log(st, "KAVX_SetVDSLSetting(%u,%u)", id, setting); });
}

void KAVX_SetVelocimeterMode(unsigned short id, unsigned short mode, unsigned short sos) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetVelocimeterMode(%u,%u,%u)", id, mode, sos);
    });
}

void KAVX_DeleteSonarID(unsigned short id) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_DeleteSonarID(%u)", id);
        // Resets the state in place instead of removing the id here, so the reference held by
        // WithId stays usable for the rest of the call.
        st.ResetSetup();
    });
}

void KAVX_SetNetworkConfigToDefaults(unsigned short id) {
    Stage(id,
          [&](Simulator& s, IdState& st) { s.Log(st, "KAVX_SetNetworkConfigToDefaults(%u)", id); });
}

void KAVX_SetNetworkAdvertiseGigaBit(unsigned short id, unsigned short advertise) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetNetworkAdvertiseGigaBit(%u,%u)", id, advertise);
    });
}

void KAVX_SendKavrelNetworkConfig(unsigned short id) {
    Stage(id,
          [&](Simulator& s, IdState& st) { s.Log(st, "KAVX_SendKavrelNetworkConfig(%u)", id); });
}

// ---- Ping configuration ----

void KAVX_SetPingToDefaults(unsigned short id) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetPingToDefaults(%u)", id);
        // The whole configuration is replaced first and the operating point copied back
        // afterwards; the other way round would wipe it. For example, KAVX_AutoPingConfig with
        // gain 80, then KAVX_SetPercentGain with 20, then this call leaves the staged gain at 80.
        st.staged = kavsim::PingConfig{};
        st.staged.range = st.autoRange;
        st.staged.gain = st.autoGain;
        st.staged.sos = st.autoSos;
        st.staged.defaultsSet = true;
    });
}

void KAVX_SetExtModeOutOfWaterOverride(unsigned short id, unsigned short override) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetExtModeOutOfWaterOverride(%u,%u)", id, override);
        // Kept as given, with no range check, like the other plain setters below.
        st.staged.outOfWaterOverride = override;
    });
}

void KAVX_SetInterPingPeriod(unsigned short id, unsigned int period) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetInterPingPeriod(%u,%u)", id, period);
        st.staged.interPingPeriod = period;
    });
}

void KAVX_SetRunMode(unsigned short id, unsigned short unit, unsigned short mode) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetRunMode(%u,%u,%u)", id, unit, mode);
        st.staged.runModeUnit = unit;
        st.staged.runMode = mode;
    });
}

void KAVX_SetTXSourceLevel(unsigned short id, short level) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetTXSourceLevel(%u,%d)", id, level);
        st.staged.txSourceLevel = level;
    });
}

void KAVX_SetExtModeSimADCFlag(unsigned short id, unsigned short flag) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetExtModeSimADCFlag(%u,%u)", id, flag);
        st.staged.simulateADC = flag;
    });
}

void KAVX_SetRangeCompression(unsigned short id, unsigned short code, unsigned short flag) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetRangeCompression(%u,%u,%u)", id, code, flag);
        // The requested code is stored unaltered. KAVX_GetRequestedCompressionFactor does not read
        // it: that query works from range, speed of sound and modulation frequency.
        st.staged.compressionCode = code;
        st.staged.compressionFlag = flag;
    });
}

void KAVX_SetFilterBank(unsigned short id, unsigned short bank) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetFilterBank(%u,%u)", id, bank);
        st.staged.filterBank = bank;
    });
}

void KAVX_AutoPingConfig(unsigned short id, float range, unsigned short gain, float sos) {
    Stage(id, [&](Simulator& s, IdState& st) {
        // The log shows the arguments as the caller gave them, before any limiting: a gain of 150
        // is logged as 150 but staged as 100.
        s.Log(st, "KAVX_AutoPingConfig(%u,%g,%u,%g)", id, static_cast<double>(range), gain,
              static_cast<double>(sos));
        // The range is limited by the model that applies now. A later change of model does not
        // revisit the stored value, so a query that depends on the limit must apply it again.
        const kavsim::HeadModel model = s.ModelForId(id, st);
        st.staged.range = kavsim::HeadRange(range, model);
        // The template argument is spelled out because gain is an unsigned short and 100 an int,
        // which std::min cannot deduce to one type.
        st.staged.gain = std::min<unsigned short>(gain, 100);
        st.staged.sos = kavsim::HeadSpeedOfSound(sos);
        st.staged.autoConfigured = true;
        // Remembers the limited values outside the staged configuration, where
        // KAVX_SetPingToDefaults finds them after it has replaced everything else. These copies
        // must follow the assignments above, or they would hold the previous operating point.
        st.autoRange = st.staged.range;
        st.autoGain = st.staged.gain;
        st.autoSos = st.staged.sos;
    });
}

void KAVX_SetPercentGain(unsigned short id, unsigned short gain) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetPercentGain(%u,%u)", id, gain);
        // Changes the staged gain but not autoGain, so the next KAVX_SetPingToDefaults brings back
        // the gain of the last KAVX_AutoPingConfig.
        st.staged.gain = std::min<unsigned short>(gain, 100);
    });
}

void KAVX_SetGainBoostParams(unsigned short id, unsigned short boost1, unsigned short boost2,
                             unsigned short boost3) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetGainBoostParams(%u,%u,%u,%u)", id, boost1, boost2, boost3);
        st.staged.gainBoost[0] = boost1;
        st.staged.gainBoost[1] = boost2;
        st.staged.gainBoost[2] = boost3;
    });
}

void KAVX_SetGainClamp(unsigned short id, unsigned short clamp) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetGainClamp(%u,%u)", id, clamp);
        st.staged.gainClamp = clamp;
    });
}

void KAVX_SetAuxPower(unsigned short id, bool on) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetAuxPower(%u,%d)", id, on ? 1 : 0);
        st.staged.auxPower = on;
    });
}

void KAVX_ConfigureTransducerFrequency(unsigned short id, bool lowFrequency, bool flag) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_ConfigureTransducerFrequency(%u,%d,%d)", id, lowFrequency ? 1 : 0,
              flag ? 1 : 0);
        st.staged.lowFrequency = lowFrequency;
        st.staged.transducerFlag = flag;
    });
}

void KAVX_SetBeamSpacing(unsigned short id, short mode, float first, float last) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SetBeamSpacing(%u,%d,%g,%g)", id, mode, static_cast<double>(first),
              static_cast<double>(last));
        st.staged.beamSpacingMode = mode;
        // Non-finite edges would poison every bearing; such a request keeps the default fan.
        st.staged.beamSpacingSet = std::isfinite(first) && std::isfinite(last) && first != last;
        // The edges are stored even when the request was refused, so code that reads them must
        // check beamSpacingSet first.
        st.staged.beamSpacingFirst = first;
        st.staged.beamSpacingLast = last;
    });
}

void KAVX_SendKavrelPingConfig(unsigned short id) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SendKavrelPingConfig(%u)", id);
        // Sends while the lock is still held, so no other staged setting can slip in between the
        // log entry and the snapshot.
        s.SendPingConfig(id, st);
    });
}

void KAVX_SendKavrelStayAlive(unsigned short id) {
    Stage(id, [&](Simulator& s, IdState& st) {
        s.Log(st, "KAVX_SendKavrelStayAlive(%u)", id);
        ++st.stayAlives;
    });
}

// ---- Queries ----

int KAVX_GetTXLength(unsigned short id) {
    return Guarded(0, [&] {
        return WithId(id, [&](Simulator& s, IdState& st) {
            s.Log(st, "KAVX_GetTXLength(%u)", id);
            // Depends on the staged range alone; gain, filter bank and compression settings have
            // no influence on it.
            return kavsim::TxLength(st.staged.range);
        });
    });
}

int KAVX_GetRequestedCompressionFactor(unsigned short id) {
    // The first argument is 1 where the other integer queries pass 0, because a factor of 1 means
    // no compression and can be used as a divisor.
    return Guarded(1, [&] {
        return WithId(id, [&](Simulator& s, IdState& st) {
            s.Log(st, "KAVX_GetRequestedCompressionFactor(%u)", id);
            const kavsim::HeadModel model = s.ModelForId(id, st);
            // Range and speed of sound pass through the head limits again, since the staged range
            // was limited by the model of an earlier moment. With the limit of 2500 lines, a ping
            // of 6000 uncompressed lines needs a factor of 4, because 2 would still leave 3000.
            return kavsim::MinCompressionFactor(kavsim::UncompressedLines(
                kavsim::HeadRange(st.staged.range, model), kavsim::HeadSpeedOfSound(st.staged.sos),
                model.modFrequencyHz));
        });
    });
}

unsigned short KAVX_GetFilterBank(unsigned short id) {
    // The cast gives this argument the same type as the function's result instead of int.
    return Guarded(static_cast<unsigned short>(0), [&] {
        return WithId(id, [&](Simulator& s, IdState& st) {
            s.Log(st, "KAVX_GetFilterBank(%u)", id);
            return st.staged.filterBank;
        });
    });
}

int KAVX_GetKavrelAperture(unsigned short id) {
    return Guarded(0, [&] {
        return WithId(id, [&](Simulator& s, IdState& st) {
            s.Log(st, "KAVX_GetKavrelAperture(%u)", id);
            return s.ModelForId(id, st).apertureDeg;
        });
    });
}

int KAVX_GetKavrelBeams(unsigned short id, float* bearings) {
    return Guarded(0, [&] {
        return WithId(id, [&](Simulator& s, IdState& st) {
            s.Log(st, "KAVX_GetKavrelBeams(%u,%s)", id, bearings ? "table" : "null");
            const kavsim::HeadModel model = s.ModelForId(id, st);
            // Count and geometry come from one model under one lock, so the table matches the
            // returned n. A caller that first passes null to learn n and then passes a table makes
            // two separately locked calls, so the set-up must not change in between or the table
            // may be too small.
            const int n = kavsim::HeadBeams(st.beams, model);
            if (bearings != nullptr) {
                const kavsim::PingGeometry g = kavsim::ComputeGeometry(st.staged, model, n);
                for (int i = 0; i < n; ++i) {
                    // Beam 0 belongs to the first bearing and beam n - 1 to the last, so the sign
                    // of the fan follows the order of the edges.
                    bearings[i] = kavsim::BeamBearing(i, n, g.firstBearing, g.lastBearing);
                }
            }
            return n;
        });
    });
}

int KAVX_GetKavrelModFrequency(unsigned short id) {
    return Guarded(0, [&] {
        return WithId(id, [&](Simulator& s, IdState& st) {
            s.Log(st, "KAVX_GetKavrelModFrequency(%u)", id);
            return s.ModelForId(id, st).modFrequencyHz;
        });
    });
}

int KAVX_GetAcousticZoomConfig(unsigned short id, AcousticZoomConfig* config) {
    return Guarded(0, [&] {
        return WithId(id, [&](Simulator& s, IdState& st) {
            s.Log(st, "KAVX_GetAcousticZoomConfig(%u)", id);
            if (config == nullptr) {
                return 0;
            }
            *config = st.zoom;
            return 1;
        });
    });
}

}  // extern "C"
