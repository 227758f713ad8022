/*
 * Builds the JSON texts sent to the page by appending fields to a string, without a JSON library.
 * StatusJson joins two sources: the FeedView holds what the messages reported, the LiveControls
 * what was set, and the controls' mode decides whether a record or a play object follows the
 * heads. Free text goes through JsonString and floating-point values through Num, which together
 * keep the result parseable whatever the library or a file name contains.
 */
#include "ovx4/live_json.h"

#include <boost/filesystem/path.hpp>

#include <cmath>
#include <cstdio>

#include "ovx4/util.h"

namespace ovx4tool {

namespace {

// JSON has no NaN or infinity, so these become null. Otherwise the value is rounded to the given
// decimals: 12.34 with one decimal gives "12.3".
std::string Num(double v, int decimals) {
    if (!std::isfinite(v)) {
        return "null";
    }
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
    return buf;
}

std::string Bool(bool b) {
    return b ? "true" : "false";
}

// Bytes of the valid UTF-8 sequence at text[i], 0 when none starts there.
size_t Utf8Length(const std::string& text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length: C2 to DF start two bytes, E0 to EF three, F0 to F4 four; 80
    // to C1 start nothing. Bytes from F5 up land in the three-byte case here and are turned away
    // by the next test, which also catches a sequence cut off by the end of the text.
    const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || c >= 0xF5 || i + n > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        // Each following byte must have the bit pattern 10xxxxxx.
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF: a WebSocket text must be valid.
    const auto second = static_cast<unsigned char>(text[i + 1]);
    // For example, E0 80 80 would be an overlong U+0000 and ED A0 80 the surrogate U+D800; the
    // second byte is enough to tell.
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
        (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return n;
}

std::string HeadJson(const HeadView& h) {
    std::string j = "{\"id\":" + std::to_string(h.sonarId);
    j += ",\"model\":" + JsonString(h.model);
    j += ",\"images\":" + std::to_string(h.images);
    j += ",\"rate\":" + Num(h.imagesPerSecond, 1);
    j += ",\"hasImage\":" + Bool(h.hasImage);
    j += ",\"range\":" + Num(h.range, 2);
    j += ",\"gain\":" + std::to_string(h.gain);
    j += ",\"lines\":" + std::to_string(h.lines);
    j += ",\"beams\":" + std::to_string(h.beams);
    // A negative percentage means unknown and goes out as null, so that it cannot be taken for a
    // measured 0.
    j += ",\"arrived\":" + (h.arrivedPercent < 0 ? "null" : Num(h.arrivedPercent, 1));
    j += ",\"temperature\":" + (h.hottestPercent < 0 ? "null" : Num(h.hottestPercent, 0));
    j += ",\"lost\":" + Bool(h.lost);
    j += ",\"timesLost\":" + std::to_string(h.timesLost);
    return j + "}";
}

std::string RecordJson(const RecordView& r, const LiveControls& c) {
    std::string j = "{\"canRecord\":" + Bool(c.CanRecord()) + ",\"on\":" + Bool(c.Recording());
    j += ",\"reported\":" + Bool(r.reported);
    // Until a file report has come, the file fields hold nothing to show and are left out.
    if (r.reported) {
        j +=
            ",\"file\":" + JsonString(boost::filesystem::path(r.file.fileName).filename().string());
        j += ",\"path\":" + JsonString(r.file.fileName);
        j += ",\"size\":" + std::to_string(r.file.fileSize);
        j += ",\"images\":" + std::to_string(r.file.numImages);
        j += ",\"diskFree\":" + std::to_string(r.file.diskSpaceAvailable);
        j += ",\"diskPercent\":" + Num(r.file.diskPercentAvailable, 1);
        j += ",\"timeLeft\":" + std::to_string(r.file.recordTimeRemaining);
    }
    j += ",\"failures\":" + std::to_string(r.failures);
    j += ",\"behind\":" + std::to_string(r.behind);
    j += ",\"notice\":" + JsonString(r.lastNotice);
    return j + "}";
}

std::string PlayJson(const FeedView& v, const LiveControls& c) {
    std::string j = "{\"images\":" + std::to_string(c.PlayImages());
    // The feed counts images from 0, the page from 1; a 0 here means that nothing has been played
    // yet.
    j += ",\"position\":" + (v.play.played ? std::to_string(v.play.position + 1) : "0");
    j += ",\"file\":" + std::to_string(v.play.fileIndex);
    j += ",\"pingTime\":" + Num(v.play.pingTime, 3);
    j += ",\"time\":" + JsonString(v.play.played ? FormatPingTime(v.play.pingTime) : "");
    j += ",\"paused\":" + Bool(c.Paused());
    j += ",\"speed\":" + Num(c.Speed(), 2);
    // The feed keeps the newest status text in its record part in playback too.
    j += ",\"notice\":" + JsonString(v.record.lastNotice);
    return j + "}";
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string j = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            j += '\\';
            j += static_cast<char>(c);
        } else if (c == '\n') {
            j += "\\n";
        } else if (c >= 0x20 && c < 0x7F) {
            j += static_cast<char>(c);
        } else if (const size_t n = c >= 0x80 ? Utf8Length(text, i) : 0; n != 0) {
            // A valid sequence is copied whole and skipped by its length, hence the continue past
            // the single step below.
            j.append(text, i, n);
            i += n;
            continue;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c < 0x80 ? c : 0xFFFD);
            j += esc;
        }
        ++i;
    }
    return j + "\"";
}

std::string StatusJson(const FeedView& view, const LiveControls& controls) {
    const bool live = controls.Mode() == ViewMode::kLive;
    std::string j = std::string("{\"type\":\"status\",\"mode\":\"") + (live ? "live" : "play") +
                    "\",\"heads\":[";
    for (size_t i = 0; i < view.heads.size(); ++i) {
        j += (i ? "," : "") + HeadJson(view.heads[i]);
    }
    j += "]";
    j += live ? ",\"record\":" + RecordJson(view.record, controls)
              : ",\"play\":" + PlayJson(view, controls);
    return j + "}";
}

std::string ReplyJson(const ControlResult& r) {
    return "{\"type\":\"reply\",\"control\":" + JsonString(r.control) + ",\"ok\":" + Bool(r.ok) +
           ",\"text\":" + JsonString(r.text) + "}";
}

}  // namespace ovx4tool
