// Staged ping configuration per sonar id: what a send takes, what the queries answer, the
// head models behind them, and the log of calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "KavrelComms/KavrelComms.h"
#include "KavrelComms/KavrelSim.h"
#include "KavrelComms/packet_recorder.h"

namespace {

// Log() is how the tests read back what the simulator recorded. KAVSIM_Reset() runs on both sides
// of a test because ids such as 1 and 2 are reused throughout, and a staged setting, head or log
// entry left over would change the next test's exact counts and strings.
class StagedConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { KAVSIM_Reset(); }
    void TearDown() override { KAVSIM_Reset(); }

    // Works in two passes. A null buffer of size 0 yields the text length without the terminator,
    // then a buffer of n + 1 bytes receives the text. Reading the log adds nothing to it, so
    // repeated calls can be compared.
    static std::string Log(unsigned short id, bool detailed = false) {
        const int n =
            detailed ? KAVSIM_CallLogDetailed(id, nullptr, 0) : KAVSIM_CallLog(id, nullptr, 0);
        std::string text(static_cast<std::size_t>(n) + 1, '\0');
        if (detailed) {
            KAVSIM_CallLogDetailed(id, text.data(), n + 1);
        } else {
            KAVSIM_CallLog(id, text.data(), n + 1);
        }
        // Drops the terminator's byte, which would otherwise make comparisons with plain literals
        // fail.
        text.resize(static_cast<std::size_t>(n));
        return text;
    }
};

TEST_F(StagedConfigTest, QueriesFollowTheStagedRange) {
    // The default head samples at 36 kHz: 48 uncompressed lines per metre at 1500 m/s.
    struct Case {
        float range;
        int txLength;
        int factor;
    };
    // The transmit length is a fifth of the range, cut to a whole number: 53 m gives 10. The
    // compression factor doubles until the lines fit. 52 m needs 2496 lines and stays at 1, while
    // 53 m needs 2544 and goes to 2. 150 m needs 7200, where 2 would still leave 3600, so it takes
    // 4.
    const Case cases[] = {{5, 1, 1},   {20, 4, 1},  {40, 8, 1},   {45, 9, 1},
                          {52, 10, 1}, {53, 10, 2}, {100, 20, 2}, {150, 30, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        KAVX_SetPingToDefaults(1);
        KAVX_AutoPingConfig(1, c.range, 50, 1500.0f);
        EXPECT_EQ(KAVX_GetTXLength(1), c.txLength);
        EXPECT_EQ(KAVX_GetRequestedCompressionFactor(1), c.factor);
        // A new staged configuration starts from the last operating point.
        KAVX_SetPingToDefaults(1);
        EXPECT_EQ(KAVX_GetRequestedCompressionFactor(1), c.factor);
    }
}

TEST_F(StagedConfigTest, SendTakesASnapshotOfTheStagedSettings) {
    EXPECT_EQ(KAVSIM_PingConfigsSent(1), 0u);
    EXPECT_EQ(KAVSIM_LastSentConfig(1, nullptr), 0);
    KavSimPingConfig none;
    // Passing a real struct shows that the 0 comes from nothing having been sent, not from the
    // null pointer above.
    EXPECT_EQ(KAVSIM_LastSentConfig(1, &none), 0);

    KAVX_SetPingToDefaults(1);
    KAVX_SetInterPingPeriod(1, 2000000);
    KAVX_SetExtModeOutOfWaterOverride(1, 1);
    KAVX_SetRunMode(1, 0, 3);
    KAVX_SetExtModeSimADCFlag(1, 1);
    // Compression and filter bank are staged before KAVX_AutoPingConfig on purpose: the checks
    // below expect 2 and 0x8002, so the automatic set-up must leave both alone.
    KAVX_SetRangeCompression(1, 2, 0);
    KAVX_SetFilterBank(1, 0x8002);
    KAVX_AutoPingConfig(1, 30.0f, 70, 1490.0f);
    KAVX_SetPercentGain(1, 70);
    KAVX_SetGainBoostParams(1, 3, 9, 27);
    KAVX_SetGainClamp(1, 89);
    KAVX_SetAuxPower(1, true);
    KAVX_ConfigureTransducerFrequency(1, true, false);
    KAVX_SendKavrelPingConfig(1);

    // Staging the next ping does not touch what was sent.
    KAVX_SetPingToDefaults(1);
    KAVX_AutoPingConfig(1, 90.0f, 20, 1500.0f);
    KAVX_SetFilterBank(1, 5);

    EXPECT_EQ(KAVSIM_PingConfigsSent(1), 1u);
    EXPECT_EQ(KAVSIM_LastSentGain(1), 70);
    EXPECT_DOUBLE_EQ(KAVSIM_LastSentRange(1), 30.0);
    KavSimPingConfig c;
    // Has to be an ASSERT, as c is filled by this call and the checks below read it.
    ASSERT_EQ(KAVSIM_LastSentConfig(1, &c), 1);
    EXPECT_EQ(c.interPingPeriod, 2000000u);
    EXPECT_EQ(c.outOfWaterOverride, 1);
    EXPECT_EQ(c.runMode, 3);
    EXPECT_EQ(c.simulateADC, 1);
    EXPECT_EQ(c.compressionCode, 2);
    EXPECT_EQ(c.compressionFlag, 0);
    EXPECT_EQ(c.filterBank, 0x8002);
    EXPECT_FLOAT_EQ(c.speedOfSound, 1490.0f);
    EXPECT_EQ(c.gainBoost[0], 3);
    EXPECT_EQ(c.gainBoost[1], 9);
    EXPECT_EQ(c.gainBoost[2], 27);
    EXPECT_EQ(c.gainClamp, 89);
    EXPECT_EQ(c.auxPower, 1);
    EXPECT_EQ(c.lowFrequency, 1);
    EXPECT_EQ(c.defaultsSet, 1);
    EXPECT_EQ(c.autoConfigured, 1);
    // The query answers from the staged side, already 5, while the sent snapshot still holds
    // 0x8002.
    EXPECT_EQ(KAVX_GetFilterBank(1), 5);

    // Sending again without further staging picks up the second set-up, so gain and range move
    // from 70 and 30 to 20 and 90.
    KAVX_SendKavrelPingConfig(1);
    EXPECT_EQ(KAVSIM_PingConfigsSent(1), 2u);
    EXPECT_EQ(KAVSIM_LastSentGain(1), 20);
    EXPECT_DOUBLE_EQ(KAVSIM_LastSentRange(1), 90.0);
    // Ids are kept apart.
    EXPECT_EQ(KAVSIM_PingConfigsSent(2), 0u);
}

TEST_F(StagedConfigTest, DefaultsClearEverySettingButTheOperatingPoint) {
    KAVX_SetPingToDefaults(1);
    KAVX_AutoPingConfig(1, 60.0f, 80, 1510.0f);
    KAVX_SetFilterBank(1, 0x8003);
    KAVX_SetRangeCompression(1, 4, 0);
    // Narrows the fan to 20 degrees either side. If the defaults failed to clear it, the first
    // bearing below would be 20 instead of 65, half of the 130 degree aperture.
    KAVX_SetBeamSpacing(1, 0, 20.0f, -20.0f);
    KAVX_SetPingToDefaults(1);
    KAVX_SendKavrelPingConfig(1);
    KavSimPingConfig c;
    ASSERT_EQ(KAVSIM_LastSentConfig(1, &c), 1);
    // Checks the top bit alone, so the default's lower bits may change without breaking this test.
    EXPECT_EQ(c.filterBank & 0x8000, 0);
    EXPECT_EQ(c.compressionCode, 0);
    EXPECT_EQ(c.autoConfigured, 0);
    EXPECT_DOUBLE_EQ(c.range, 60.0);
    EXPECT_EQ(c.percentGain, 80);
    float bearings[512];
    ASSERT_EQ(KAVX_GetKavrelBeams(1, bearings), 512);
    EXPECT_FLOAT_EQ(bearings[0], 65.0f);

    // Out-of-range operating points are clamped to what the head can do.
    KAVX_AutoPingConfig(1, NAN, 250, -3.0f);
    KAVX_SendKavrelPingConfig(1);
    ASSERT_EQ(KAVSIM_LastSentConfig(1, &c), 1);
    // A NaN range becomes 20 m rather than keeping the 60 m staged before. The gain of 250 is cut
    // to 100 and the negative sound speed is raised to 1300.
    EXPECT_DOUBLE_EQ(c.range, 20.0);
    EXPECT_EQ(c.percentGain, 100);
    EXPECT_FLOAT_EQ(c.speedOfSound, 1300.0f);
}

TEST_F(StagedConfigTest, BeamsApertureAndModulationComeFromTheHeadModel) {
    KAVSIM_AddHead(1, 30, 0x0A000001);
    KAVSIM_AddHead(2, 30, 0x0A000002);
    KAVSIM_SetHeadVersions(2, 0x1502, 0x1408);  // 21.2: minor byte below 3, so 256 beams
    KAVSIM_AddHead(3, 31, 0x0A000003);
    KAVSIM_AddHead(4, 3, 0x0A000004);
    KAVSIM_AddHead(5, 29, 0x0A000005);
    KAVX_SetHeadType(9, 33);  // an id without a head: the type set for it
    struct Case {
        unsigned short id;
        int beams;
        int aperture;
        int modFrequency;
    };
    // Id 77 has neither a head nor a type set, and is expected to answer like the type 30 head of
    // id 1.
    const Case cases[] = {{1, 512, 130, 36000}, {2, 256, 130, 36000}, {3, 128, 90, 24000},
                          {4, 256, 120, 30000}, {5, 512, 130, 36000}, {9, 512, 120, 36000},
                          {77, 512, 130, 36000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(KAVX_GetKavrelBeams(c.id, nullptr), c.beams);
        EXPECT_EQ(KAVX_GetKavrelAperture(c.id), c.aperture);
        EXPECT_EQ(KAVX_GetKavrelModFrequency(c.id), c.modFrequency);
        // The NaN fill makes a bearing that was not written fail the comparisons below, where a
        // zero could pass for a real angle.
        std::vector<float> b(static_cast<std::size_t>(c.beams), NAN);
        ASSERT_EQ(KAVX_GetKavrelBeams(c.id, b.data()), c.beams);
        // A fan from +half the aperture to -half, evenly spaced.
        EXPECT_FLOAT_EQ(b.front(), c.aperture / 2.0f);
        EXPECT_FLOAT_EQ(b.back(), -c.aperture / 2.0f);
        // Divides by beams - 1 because both edges carry a beam: 512 beams over 130 degrees are 130
        // / 511, about 0.254 degrees apart. The sign is negative as bearings fall with the index.
        EXPECT_NEAR(b[1] - b[0], -static_cast<float>(c.aperture) / (c.beams - 1), 1e-4);
    }

    // Fewer beams on request, never more than the head forms, always a multiple of four.
    const std::pair<unsigned short, int> requests[] = {
        {256, 256}, {130, 128}, {1024, 512}, {0, 512}};
    // A request of 130 is rounded down to 128, and 0 asks for the head's own count, not for no
    // beams.
    for (const auto& [requested, expected] : requests) {
        KAVX_SetKavrelBeams(1, requested);
        EXPECT_EQ(KAVX_GetKavrelBeams(1, nullptr), expected) << requested;
    }

    // Beam spacing narrows the fan; forgetting the id restores the head's set-up.
    KAVX_SetKavrelBeams(1, 256);
    KAVX_SetBeamSpacing(1, 0, 30.0f, -30.0f);
    std::vector<float> b(256);
    ASSERT_EQ(KAVX_GetKavrelBeams(1, b.data()), 256);
    EXPECT_FLOAT_EQ(b.front(), 30.0f);
    EXPECT_FLOAT_EQ(b.back(), -30.0f);
    // Drops the requested 256 beams along with the spacing, hence 512 below.
    KAVX_DeleteSonarID(1);
    EXPECT_EQ(KAVX_GetKavrelBeams(1, nullptr), 512);
}

TEST_F(StagedConfigTest, ZoomConfigurationIsReportedAsSet) {
    AcousticZoomConfig z;
    // Both fields start with values that differ from the defaults, so the checks prove that the
    // call wrote them.
    z.enabled = 9;
    z.zoomFactor = 0.0;
    ASSERT_EQ(KAVX_GetAcousticZoomConfig(1, &z), 1);
    EXPECT_EQ(z.enabled, 0);
    EXPECT_DOUBLE_EQ(z.zoomFactor, 1.5);
    EXPECT_EQ(KAVX_GetAcousticZoomConfig(1, nullptr), 0);

    AcousticZoomConfig set{};
    set.enabled = 1;
    set.zoomFactor = 2.0;
    set.centreRange = 12.0;
    set.rangeSpan = 4.0;
    set.centreBearing = -10.0;
    set.bearingSpan = 20.0;
    EXPECT_EQ(KAVSIM_SetAcousticZoom(1, &set), 1);
    // The refused null must not disturb the configuration just stored, which is read back below
    // for the same id.
    EXPECT_EQ(KAVSIM_SetAcousticZoom(1, nullptr), 0);
    KAVX_SetPingToDefaults(1);  // the zoom set-up is not part of the ping defaults
    AcousticZoomConfig got{};
    ASSERT_EQ(KAVX_GetAcousticZoomConfig(1, &got), 1);
    EXPECT_EQ(got.enabled, 1);
    EXPECT_DOUBLE_EQ(got.centreRange, 12.0);
    EXPECT_DOUBLE_EQ(got.bearingSpan, 20.0);
    AcousticZoomConfig other{};
    KAVX_GetAcousticZoomConfig(2, &other);
    EXPECT_EQ(other.enabled, 0);
}

TEST_F(StagedConfigTest, CallLogKeepsEachIdsCallsInOrder) {
    char version[255] = {};
    EXPECT_GT(KAV_GetVNumString(version, 254), 0);
    EXPECT_GT(std::string(version).size(), 0u);
    EXPECT_EQ(KAV_GetVNumString(nullptr, 10), 0);
    char tiny[4] = {'x', 'x', 'x', 'x'};
    // The size counts the terminator, so four bytes hold three characters, and the return value is
    // what was written. This differs from KAVSIM_CallLog below, which returns the full length even
    // when it truncates.
    EXPECT_EQ(KAV_GetVNumString(tiny, 4), 3);
    EXPECT_EQ(tiny[3], '\0');

    // This helper accounts for the first four entries expected for id 1, including the separate
    // gain call, and passes a sound speed of 1500.
    kavtest::SendPing(1, 25.0f, 40);
    KAVX_SendKavrelStayAlive(1);
    KAVX_DeleteSonarID(2);
    EXPECT_EQ(Log(1),
              "KAVX_SetPingToDefaults\nKAVX_AutoPingConfig\nKAVX_SetPercentGain\n"
              "KAVX_SendKavrelPingConfig\nKAVX_SendKavrelStayAlive\n");
    EXPECT_EQ(Log(2), "KAVX_DeleteSonarID\n");
    // Calls without a sonar id are logged under id 0, and the one refused for its null buffer
    // counts too.
    EXPECT_EQ(Log(0), "KAV_GetVNumString\nKAV_GetVNumString\nKAV_GetVNumString\n");
    EXPECT_NE(Log(1, true).find("KAVX_AutoPingConfig(1,25,40,1500)\n"), std::string::npos);
    EXPECT_NE(Log(1, true).find("KAVX_SetPercentGain(1,40)\n"), std::string::npos);

    // Truncated output, full length returned; a cleared log is empty.
    char buf[8];
    const int n = KAVSIM_CallLog(1, buf, sizeof(buf));
    EXPECT_EQ(n, static_cast<int>(Log(1).size()));
    EXPECT_STREQ(buf, "KAVX_Se");
    KAVSIM_ClearCallLog(1);
    EXPECT_EQ(Log(1), "");
    // An id with no calls still gets a terminated buffer, so the old "KAVX_Se" must be gone.
    EXPECT_EQ(KAVSIM_CallLog(1234, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");

    // The log keeps the latest calls only.
    for (int i = 0; i < 5000; ++i) {
        KAVX_SendKavrelStayAlive(1);
    }
    KAVX_GetTXLength(1);
    const std::string all = Log(1);
    // One newline ends each entry, so this counts calls. Of 5001 logged, the oldest 905 are
    // dropped and the final KAVX_GetTXLength must survive; its line is 17 characters with the
    // newline.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4096);
    EXPECT_EQ(all.substr(all.size() - 17), "KAVX_GetTXLength\n");
}

}  // namespace
