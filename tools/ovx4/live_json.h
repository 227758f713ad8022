// The texts the live view's server sends to the page: the state of the heads, the recording and
// playback, and the answer to a control, as small JSON objects.
#pragma once

#include <string>

#include "ovx4/live_controls.h"
#include "ovx4/live_feed.h"

namespace ovx4tool {

// A JSON string literal of the text, quotes included; bytes that are not printable ASCII and
// not part of valid UTF-8 are replaced, so the result is always valid JSON.
std::string JsonString(const std::string& text);

// {"type":"status","mode":"live"|"play","heads":[...],"record":{...}|"play":{...}}
std::string StatusJson(const FeedView& view, const LiveControls& controls);

// {"type":"reply","control":"range","ok":true,"text":"range 30 m"}
std::string ReplyJson(const ControlResult& result);

}  // namespace ovx4tool
