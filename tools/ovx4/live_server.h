// The live view in the browser: a small HTTP and WebSocket server that serves one page showing
// every head's fan picture as it updates, the heads' and the recording's state, and controls that
// go to the library's configuration entry point.
//
// The page is served at "/", its WebSocket at "/ws". Over the WebSocket the server sends the
// state as text (JSON, a few times a second) and each head's newest picture as a binary message:
// 2 bytes sonar id, 4 bytes image serial (both little-endian), 2 zero bytes, then the PNG. A
// viewer that reads slowly gets fewer pictures, never a queue of old ones. The page sends
// controls as text ("range 30"; see live_controls.h) and gets a JSON answer to each.
//
// Threads: the library's callback only feeds the slots (LiveFeed); the pictures are drawn on
// the server's drawing thread, and the network is served on its own I/O thread.
#pragma once

#include <memory>
#include <string>

#include "ovx4/live_controls.h"

namespace ovx4tool {

class LiveFeed;

// Where the server listens.
struct ServeAddress {
    std::string host = "127.0.0.1";
    unsigned short port = 0;  // 0: any free port (the URL tells which)
    bool hostGiven = false;
};

// "[ADDR:]PORT" of --serve: PORT 0 to 65535, ADDR an IPv4 address or an IPv6 one in brackets
// ("[::1]:8080"). Throws UsageError naming the option.
ServeAddress ParseServeAddress(const std::string& text);

// True for an address of this machine only (127.0.0.0/8, ::1).
bool IsLoopbackAddress(const std::string& host);

struct LiveServerSetup {
    ServeAddress address;
    int width = 900;         // picture width in pixels
    ControlSetup controls;   // configure: empty for the library's entry point
    size_t maxViewers = 8;   // more at once are turned away (503)
    uint64_t playStart = 0;  // play: number (0-based across the list) of the first image played
};

class LiveServer {
  public:
    explicit LiveServer(LiveServerSetup setup);
    ~LiveServer();  // Stop()
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    // The library's callback: safe before Start and after Stop, from any library thread.
    void OnMessage(unsigned int type, unsigned long length, const char* data);

    // Listens and starts the server's threads; false with *error when the address cannot be used.
    bool Start(std::string* error);
    // "http://127.0.0.1:8080/" once started.
    std::string Url() const;
    // Closes the viewers' connections and ends the threads. Call before the library stops, so
    // that no control reaches it afterwards.
    void Stop();

    struct Impl;  // the server's state, shared with its connections (in the source)

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovx4tool

namespace ovx4tool {

// For the verbs: the server that --serve TEXT asks for, not started yet. Prints a warning on
// standard error when the address reaches beyond this machine. Throws UsageError for a bad TEXT.
std::unique_ptr<LiveServer> MakeLiveView(const std::string& program, const std::string& serveText,
                                         LiveServerSetup setup);

// Starts it and prints its address on standard error; false (reported there) when it cannot
// listen.
bool StartLiveView(const std::string& program, LiveServer& server);

}  // namespace ovx4tool
