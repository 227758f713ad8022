/*
 * Serves the live page, its state and a WebSocket over HTTP, using one I/O thread and one drawing
 * thread. The I/O thread runs the accept loop, the requests, the viewers, the controls and the
 * status timer, so these need no locks among themselves. The drawing thread waits for a viewer and
 * a fresh image, makes a PNG and posts it to the I/O thread, which offers it to each viewer.
 * Library messages go straight into the feed, which has its own lock. Stop ends the drawing thread
 * first and the I/O thread after it, because drawing posts work to the other.
 */
#include "ovx4/live_server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "DUZLogDataTypes/ecdlogtargetimage.h"
#include "ovx4/cli.h"
#include "ovx4/fan_image.h"
#include "ovx4/live_feed.h"
#include "ovx4/live_json.h"
#include "ovx4/live_page.h"

namespace ovx4tool {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::shared_ptr<const std::string>;

constexpr auto kStatusPeriod = std::chrono::milliseconds(250);
constexpr size_t kHeaderLimit = 8 * 1024;  // bytes of a request's header
constexpr size_t kBodyLimit = 1024;        // bytes of a request's body (the page sends none)
constexpr size_t kMessageLimit = 1024;     // bytes of a message from the page
constexpr size_t kMaxReplies = 32;
constexpr int kViewerSendBuffer = 128 * 1024;  // bytes; the system doubles it         // unsent
                                               // answers before a viewer counts as flooding
constexpr auto kRequestTimeout = std::chrono::seconds(20);

// Configuration calls come one at a time, whichever thread makes them.
long ConfigureLibrary(SequencerApi::EOvx4ConfigType type, unsigned long size, const void* value) {
    static std::mutex gate;
    std::lock_guard<std::mutex> lock(gate);
    return SequencerApi::Ovx4ConfigSequencer(type, size, value);
}

// The binary message of one picture: sonar id, serial, two zero bytes, the PNG.
Bytes FrameMessage(uint16_t sonarId, uint64_t serial, const std::string& png) {
    auto m = std::make_shared<std::string>();
    m->reserve(8 + png.size());
    // Numbers go low byte first, and only the low 32 bits of the serial are sent. Sonar id 0x0203
    // with serial 5 gives 03 02 05 00 00 00 00 00.
    const auto s = static_cast<uint32_t>(serial);
    const char head[8] = {static_cast<char>(sonarId & 0xFF),
                          static_cast<char>(sonarId >> 8),
                          static_cast<char>(s & 0xFF),
                          static_cast<char>((s >> 8) & 0xFF),
                          static_cast<char>((s >> 16) & 0xFF),
                          static_cast<char>(s >> 24),
                          0,
                          0};
    m->append(head, 8);
    m->append(png);
    return m;
}

// The name part of a Host header ("127.0.0.1:8080" -> "127.0.0.1", "[::1]:80" -> "::1").
std::string HostName(beast::string_view host) {
    std::string h(host);
    if (!h.empty() && h.front() == '[') {
        // In "[::1]:80" the bracket closes at 4, so three characters from 1 on are the name.
        // Without a closing bracket the name is empty, which HostAllowed refuses on a loopback
        // server.
        const size_t close = h.find(']');
        return close == std::string::npos ? std::string() : h.substr(1, close - 1);
    }
    const size_t colon = h.rfind(':');
    return colon == std::string::npos ? h : h.substr(0, colon);
}

}  // namespace

ServeAddress ParseServeAddress(const std::string& text) {
    ServeAddress a;
    std::string port = text;
    const size_t colon = text.rfind(':');
    // The last colon separates the port, so "[::1]:8080" splits behind the bracket. With no colon
    // the whole text is the port and the host keeps its default.
    if (colon != std::string::npos) {
        std::string host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        } else if (host.find(':') != std::string::npos) {
            throw UsageError("--serve: write an IPv6 address in brackets, e.g. [::1]:8080");
        }
        boost::system::error_code ec;
        // Only numeric addresses pass; nothing is looked up, so "localhost" is refused here.
        net::ip::make_address(host, ec);
        if (ec || host.empty()) {
            throw UsageError("--serve: '" + host + "' is not an IP address");
        }
        a.host = host;
        a.hostGiven = true;
    }
    char* end = nullptr;
    // strtoul would also take leading blanks and signs, hence the test that the port starts with a
    // digit. The empty case is tested first in the condition below because end is still null then.
    // 70000 is merely a value out of range. Port 0 is allowed: the system picks one and Start
    // reads it back.
    const unsigned long p = port.empty() ? 70000 : std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || port[0] < '0' || port[0] > '9' || p > 65535) {
        throw UsageError("--serve: '" + text + "' is not [ADDR:]PORT with PORT from 0 to 65535");
    }
    a.port = static_cast<unsigned short>(p);
    return a;
}

// Text that is not an address, a host name included, counts as not loopback.
bool IsLoopbackAddress(const std::string& host) {
    boost::system::error_code ec;
    const net::ip::address a = net::ip::make_address(host, ec);
    return !ec && a.is_loopback();
}

class Viewer;

struct LiveServer::Impl {
    // Relies on the member order: MakeControls reads setup, and the callback it builds uses feed,
    // so both are declared before controls.
    explicit Impl(LiveServerSetup s) : setup(std::move(s)), controls(MakeControls()) {
        feed.SetPlayPosition(setup.playStart);
    }

    // Fills in the library call when the caller gave no configure function, and wraps the caller's
    // onSeek so that the feed's image number is moved before the caller hears of the seek.
    ControlSetup MakeControls() {
        ControlSetup c = setup.controls;
        if (!c.configure) {
            c.configure = ConfigureLibrary;
        }
        std::function<void(uint64_t)> verbSeek = c.onSeek;
        c.onSeek = [this, verbSeek](uint64_t next) {
            feed.SetPlayPosition(next);
            if (verbSeek) {
                verbSeek(next);
            }
        };
        return c;
    }

    void Accept();
    void OnAccepted(tcp::socket socket);
    void TickStatus();
    void DrawLoop();
    void Broadcast(uint16_t sonarId, const Bytes& frame);
    void Shutdown();
    // Belongs to the I/O thread, since View may be called by one thread only and controls are not
    // locked.
    Bytes StatusNow() { return std::make_shared<std::string>(StatusJson(feed.View(), controls)); }
    bool HostAllowed(beast::string_view host) const;

    const LiveServerSetup setup;
    LiveFeed feed;
    LiveControls controls;  // I/O thread only

    // What the drawing thread needs to know of the viewers.
    std::mutex viewerMu;
    std::condition_variable viewersChanged;  // viewerCount or stopping changed
    // Counts Viewer objects from construction on, including those still in their handshake; the
    // viewers list below holds only those that finished it.
    size_t viewerCount = 0;                  // guarded by viewerMu
    bool stopping = false;                   // guarded by viewerMu

    // Weak, because a viewer is owned by the handlers of its pending operations: when none is left
    // it disappears, and TickStatus later drops its entry.
    std::vector<std::weak_ptr<Viewer>> viewers;  // I/O thread only
    std::map<uint16_t, Bytes> lastFrames;        // I/O thread only: for viewers that come later
    Bytes lastStatus;                            // I/O thread only

    std::mutex ioMu;
    std::condition_variable ioEnded;  // ioDone became true
    bool ioDone = false;              // guarded by ioMu

    std::string url;  // set by Start before the threads, then read only

    // Last: their handlers use everything above, and they go first.
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer statusTimer{ioc};
    std::thread ioThread;
    std::thread drawThread;
};

// One WebSocket viewer: reads controls, sends the state and the newest pictures.
class Viewer : public std::enable_shared_from_this<Viewer> {
  public:
    // Counting here rather than in OnOpen makes the limit in Upgrade include viewers still in
    // their handshake. The notification wakes DrawLoop from its wait for a first viewer.
    Viewer(LiveServer::Impl& server, tcp::socket socket) : server_(server), ws_(std::move(socket)) {
        std::lock_guard<std::mutex> lock(server_.viewerMu);
        ++server_.viewerCount;
        server_.viewersChanged.notify_all();
    }

    // Can also run while ioc is destroyed with handlers still queued, so viewerMu and viewerCount
    // must be declared before ioc. No notification is needed: DrawLoop reads the count again each
    // round.
    ~Viewer() {
        std::lock_guard<std::mutex> lock(server_.viewerMu);
        --server_.viewerCount;
    }

    void Open(http::request<http::string_body> request) {
        // A small send buffer keeps what the system holds for a slow viewer to about a
        // picture, so that the slot, not the socket, decides what it gets next.
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().set_option(
            net::socket_base::send_buffer_size(kViewerSendBuffer), ignored);
        // Beast's own timers take over here from the request deadline that Upgrade switched off,
        // so a silent connection does not stay forever.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "ovx4"); }));
        ws_.read_message_max(kMessageLimit);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (!ec) {
                self->OnOpen();
            }
        });
    }

    // Replaces a state not sent yet, so a slow viewer has at most one waiting.
    void OfferStatus(const Bytes& status) {
        status_ = status;
        Pump();
    }

    void OfferFrame(uint16_t sonarId, const Bytes& frame) {
        frames_[sonarId] = frame;  // replaces one not sent yet: the viewer sees the newest
        Pump();
    }

    // With a write on its way, Pump returns at once and the close follows when that write
    // completes. Answers and pictures still waiting are dropped.
    void Close() {
        closing_ = true;
        Pump();
    }

  private:
    void OnOpen() {
        open_ = true;
        server_.viewers.push_back(weak_from_this());
        // A new viewer starts with the last picture of each head instead of waiting for the next
        // image, which may never come while playback is paused.
        for (const auto& [id, frame] : server_.lastFrames) {
            frames_[id] = frame;
        }
        status_ = server_.StatusNow();
        Pump();
        Read();
    }

    // The next read starts only after the last message was handled, so in_ holds one message at a
    // time and controls are applied in the order they came.
    void Read() {
        ws_.async_read(
            in_, [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        // No further read is started, so the viewer goes once no write holds it either.
        if (ec) {
            open_ = false;  // closed, failed, or too big (Beast answers with close code 1009)
            return;
        }
        ControlResult r;
        if (ws_.got_text()) {
            r = server_.controls.Apply(beast::buffers_to_string(in_.data()));
        } else {
            r.text = "controls are text messages";
        }
        in_.consume(in_.size());
        // The control has been applied by now; only its answer is dropped.
        if (replies_.size() >= kMaxReplies) {
            closing_ = true;  // sends faster than it reads the answers
        } else {
            replies_.push_back(ReplyJson(r));
        }
        if (r.ok) {
            // Everyone sees the new setting at once.
            const Bytes status = server_.StatusNow();
            // The sender is in this list too. Its answer was queued before, so it goes out ahead
            // of the new state.
            for (const auto& w : server_.viewers) {
                if (auto v = w.lock()) {
                    v->OfferStatus(status);
                }
            }
        }
        // Still needed after a refusal, which offers no state and would leave its answer waiting.
        Pump();
        Read();
    }

    // Sends the next message unless one is on its way: answers first, then the state, then the
    // pictures, taking the heads in turn.
    void Pump() {
        // A Beast stream takes one write at a time; writing_ ensures that, and each completed
        // write calls Pump again for the next message.
        if (!open_ || writing_) {
            return;
        }
        if (closing_) {
            // With open_ false and writing_ true nothing can be sent after the close frame.
            open_ = false;
            writing_ = true;
            ws_.async_close(websocket::close_code::going_away,
                            [self = shared_from_this()](beast::error_code) {});
            return;
        }
        Bytes next;
        bool text = true;
        if (!replies_.empty()) {
            next = std::make_shared<std::string>(std::move(replies_.front()));
            replies_.pop_front();
        } else if (status_) {
            next = std::move(status_);
            status_.reset();
        } else if (!frames_.empty()) {
            // Takes the next higher sonar id after the last one sent, and wraps around. With
            // pictures from 3, 5 and 9 waiting and 5 sent last, 9 is next, then 3. Starting at the
            // lowest id each time could starve the others behind a fast head.
            auto it = frames_.upper_bound(lastHead_);
            if (it == frames_.end()) {
                it = frames_.begin();
            }
            lastHead_ = it->first;
            next = std::move(it->second);
            frames_.erase(it);
            text = false;
        } else {
            return;
        }
        writing_ = true;
        ws_.text(text);
        // The handler captures next because the buffer only points at its bytes. The same PNG is
        // shared by all viewers, not copied for each.
        ws_.async_write(net::buffer(*next),
                        [self = shared_from_this(), next](beast::error_code ec, size_t) {
                            self->writing_ = false;
                            if (ec) {
                                self->open_ = false;
                                return;
                            }
                            self->Pump();
                        });
    }

    LiveServer::Impl& server_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer in_;
    std::deque<std::string> replies_;
    Bytes status_;                      // newest state not sent yet
    std::map<uint16_t, Bytes> frames_;  // newest picture of each head not sent yet
    uint16_t lastHead_ = 0;             // head whose picture went last
    // True from the finished handshake until an error or the close.
    bool open_ = false;
    bool writing_ = false;
    bool closing_ = false;
};

// One HTTP request: the page, the state, a WebSocket, or an error.
class HttpRequest : public std::enable_shared_from_this<HttpRequest> {
  public:
    HttpRequest(LiveServer::Impl& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)) {
        // Exceeding either limit ends the read with an error that OnRead turns into its own
        // answer.
        parser_.header_limit(kHeaderLimit);
        parser_.body_limit(kBodyLimit);
    }

    void Read() {
        // One deadline covers the whole request, so a client that trickles bytes does not extend
        // it.
        stream_.expires_after(kRequestTimeout);
        http::async_read(
            stream_, buffer_, parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

  private:
    void OnRead(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            return Answer(http::status::request_header_fields_too_large, "header too large\n");
        }
        if (ec == http::error::body_limit) {
            return Answer(http::status::payload_too_large, "request too large\n");
        }
        if (ec) {
            // A client that left or ran out of time gets no answer; other errors mean a malformed
            // request and are answered.
            if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
                ec != net::error::eof) {
                Answer(http::status::bad_request, "bad request\n");
            }
            return;
        }
        Route(parser_.release());
    }

    void Route(http::request<http::string_body> req) {
        // Comes before the routing, so the page, the state and the WebSocket are all covered.
        if (!server_.HostAllowed(req[http::field::host])) {
            return Answer(http::status::forbidden, "unknown host name\n");
        }
        // The target is compared whole: "/?x=1" is not the page and gets a 404.
        const beast::string_view target = req.target();
        if (req.method() != http::verb::get) {
            return Answer(http::status::method_not_allowed, "only GET\n");
        }
        if (target == "/ws") {
            return Upgrade(std::move(req));
        }
        if (target == "/" || target == "/index.html") {
            return Answer(http::status::ok, std::string(kLivePage, kLivePageSize),
                          "text/html; charset=utf-8");
        }
        if (target == "/status") {
            return Answer(http::status::ok, *server_.StatusNow(), "application/json");
        }
        Answer(http::status::not_found, "not found\n");
    }

    void Upgrade(http::request<http::string_body> req) {
        if (!websocket::is_upgrade(req)) {
            return Answer(http::status::bad_request, "WebSocket only\n");
        }
        // A page of another site must not drive the heads through the viewer's browser.
        const beast::string_view origin = req[http::field::origin];
        if (!origin.empty() && origin != "http://" + std::string(req[http::field::host])) {
            return Answer(http::status::forbidden, "another site's page\n");
        }
        {
            // The lock has to end before the Viewer is made, since its constructor takes the same
            // mutex. The count cannot rise in between, because only this thread makes viewers.
            std::lock_guard<std::mutex> lock(server_.viewerMu);
            if (server_.viewerCount >= server_.setup.maxViewers) {
                return Answer(http::status::service_unavailable, "too many viewers\n");
            }
        }
        stream_.expires_never();
        // The socket moves on to the Viewer; this request starts no further operation and ends
        // with its handler.
        std::make_shared<Viewer>(server_, stream_.release_socket())->Open(std::move(req));
    }

    void Answer(http::status status, std::string body,
                const char* type = "text/plain; charset=utf-8") {
        // One answer per connection, in HTTP/1.1 (the 11). The write handler holds res, which must
        // live until the write has completed.
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::server, "ovx4");
        res->set(http::field::content_type, type);
        res->set(http::field::cache_control, "no-store");
        res->set("X-Content-Type-Options", "nosniff");
        // Lets the page use its inline script and style, show blob: images and connect to its own
        // origin; other loads fall back to 'none'.
        res->set("Content-Security-Policy",
                 "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                 "img-src blob:; connect-src 'self'; base-uri 'none'; form-action 'none'");
        if (status == http::status::method_not_allowed) {
            res->set(http::field::allow, "GET");
        }
        res->body() = std::move(body);
        res->keep_alive(false);
        // Sets the Content-Length from the body, so the body must be in place first.
        res->prepare_payload();
        stream_.expires_after(kRequestTimeout);
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res](beast::error_code, size_t) {
                              beast::error_code ignored;
                              // Tells the client that the answer is complete; the socket closes
                              // when the request object goes.
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          });
    }

    LiveServer::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    http::request_parser<http::string_body> parser_;
};

bool LiveServer::Impl::HostAllowed(beast::string_view host) const {
    // Served on this machine only, the page answers to this machine's names only, so that a
    // name of another site that resolves here cannot reach it.
    if (!IsLoopbackAddress(setup.address.host)) {
        return true;
    }
    // The port does not matter: "localhost:8080" passes. A missing Host header gives an empty
    // name, which is no address, and is refused.
    const std::string name = HostName(host);
    return name == "localhost" || IsLoopbackAddress(name);
}

void LiveServer::Impl::Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
        // The second test catches a connection whose handler was already queued when Shutdown
        // closed the acceptor. Other errors skip one connection and the loop goes on.
        if (ec == net::error::operation_aborted || !acceptor.is_open()) {
            return;
        }
        if (!ec) {
            OnAccepted(std::move(s));
        }
        Accept();
    });
}

void LiveServer::Impl::OnAccepted(tcp::socket socket) {
    // Nothing here keeps the request; the handler of its pending read does.
    std::make_shared<HttpRequest>(*this, std::move(socket))->Read();
}

void LiveServer::Impl::TickStatus() {
    statusTimer.expires_after(kStatusPeriod);
    statusTimer.async_wait([this](beast::error_code ec) {
        // Shutdown's cancel arrives as an error, and returning without a new wait ends the chain.
        if (ec) {
            return;
        }
        const Bytes status = StatusNow();  // also keeps the rates' windows moving
        // Collects the viewers that still exist, so the list sheds the gone ones four times a
        // second. Offering only starts asynchronous writes and does not change the list during the
        // loop.
        std::vector<std::weak_ptr<Viewer>> alive;
        for (const auto& w : viewers) {
            if (auto v = w.lock()) {
                v->OfferStatus(status);
                alive.push_back(w);
            }
        }
        viewers.swap(alive);
        TickStatus();
    });
}

void LiveServer::Impl::Broadcast(uint16_t sonarId, const Bytes& frame) {
    // Kept even if no viewer takes it, for OnOpen to hand out.
    lastFrames[sonarId] = frame;
    for (const auto& w : viewers) {
        if (auto v = w.lock()) {
            v->OfferFrame(sonarId, frame);
        }
    }
}

// Draws each head's newest image while someone watches; images that come while a picture is
// being drawn replace each other in the slot.
void LiveServer::Impl::DrawLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(viewerMu);
            // Without viewers no picture is drawn; the feed merely keeps the newest image of each
            // head.
            viewersChanged.wait(lock, [&] { return viewerCount > 0 || stopping; });
            if (stopping) {
                return;
            }
        }
        // The wait is bounded so that the loop gets back to the viewer count when the last viewer
        // leaves and no image comes. Stop does not depend on it, as it calls Wake.
        if (!feed.WaitForFresh(Clock::now() + std::chrono::milliseconds(200))) {
            continue;
        }
        feed.DrawFresh([this](uint16_t id, const CTgtImg& image, uint64_t serial) {
            // Caught per picture, so one head that cannot be drawn does not hold up the others.
            try {
                Bytes frame = FrameMessage(id, serial, FanPng(image, setup.width));
                // The viewers and lastFrames belong to the I/O thread, so the frame is posted
                // there instead of being offered from this thread.
                net::post(ioc, [this, id, frame] { Broadcast(id, frame); });
            } catch (const std::exception& e) {
                std::fprintf(stderr, "ovx4: live view: cannot draw sonar %u: %s\n", id, e.what());
            }
        });
    }
}

// Runs on the I/O thread. It takes away what keeps ioc busy: with the acceptor closed, the timer
// cancelled and the viewers closing, run() returns by itself once the remaining operations finish.
void LiveServer::Impl::Shutdown() {
    beast::error_code ignored;
    acceptor.close(ignored);
    statusTimer.cancel();
    for (const auto& w : viewers) {
        if (auto v = w.lock()) {
            v->Close();
        }
    }
    viewers.clear();
}

LiveServer::LiveServer(LiveServerSetup setup) : impl_(new Impl(std::move(setup))) {}

// Harmless after an explicit Stop or a failed Start, since Stop joins only threads that are
// running.
LiveServer::~LiveServer() {
    Stop();
}

void LiveServer::OnMessage(unsigned int type, unsigned long length, const char* data) {
    impl_->feed.OnMessage(type, length, data);
}

bool LiveServer::Start(std::string* error) {
    Impl& s = *impl_;
    beast::error_code ec;
    // Each step runs only if those before it left ec clear, so the first failure is the one
    // reported. The caller's error must not be null, as it is written on failure.
    const net::ip::address address = net::ip::make_address(s.setup.address.host, ec);
    const tcp::endpoint endpoint(address, s.setup.address.port);
    if (!ec) {
        s.acceptor.open(endpoint.protocol(), ec);
    }
    if (!ec) {
        // Lets a restarted program bind its port again while old connections linger in the system.
        s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        s.acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        s.acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        *error = "cannot serve on " + s.setup.address.host + ":" +
                 std::to_string(s.setup.address.port) + ": " + ec.message();
        // Reuses ec, so the message has to be built before this.
        s.acceptor.close(ec);
        return false;
    }
    // Asked from the socket, because a requested port 0 has become a real one by now.
    const unsigned short port = s.acceptor.local_endpoint().port();
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    s.url = "http://" + host + ":" + std::to_string(port) + "/";
    // Both calls queue work before the thread starts; run() would return at once if it found none.
    s.Accept();
    s.TickStatus();
    s.ioThread = std::thread([&s] {
        try {
            s.ioc.run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ovx4: live view stopped: %s\n", e.what());
        }
        // Reached after an exception too, so Stop need not wait out its second for a thread that
        // already ended.
        std::lock_guard<std::mutex> lock(s.ioMu);
        s.ioDone = true;
        s.ioEnded.notify_all();
    });
    s.drawThread = std::thread([&s] {
        try {
            s.DrawLoop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ovx4: live view stops drawing: %s\n", e.what());
        }
    });
    return true;
}

std::string LiveServer::Url() const {
    return impl_->url;
}

void LiveServer::Stop() {
    Impl& s = *impl_;
    {
        // Setting the flag under the mutex keeps DrawLoop from missing it between its test and its
        // wait.
        std::lock_guard<std::mutex> lock(s.viewerMu);
        s.stopping = true;
    }
    s.viewersChanged.notify_all();
    // The drawing thread waits in one of two places; the notification above reaches the first,
    // this one the feed's.
    s.feed.Wake();
    if (s.drawThread.joinable()) {
        s.drawThread.join();
    }
    // True for a server that never started or was stopped before: there is no loop left to run
    // Shutdown.
    if (!s.ioThread.joinable()) {
        return;
    }
    net::post(s.ioc, [&s] { s.Shutdown(); });
    {
        // Viewers get a moment to take the close; one that does not read is cut off.
        std::unique_lock<std::mutex> lock(s.ioMu);
        if (!s.ioEnded.wait_for(lock, std::chrono::seconds(1), [&] { return s.ioDone; })) {
            s.ioc.stop();
        }
    }
    // Outside the block above, because the I/O thread needs ioMu to set ioDone before it can end.
    s.ioThread.join();
}

}  // namespace ovx4tool

namespace ovx4tool {

std::unique_ptr<LiveServer> MakeLiveView(const std::string& program, const std::string& serveText,
                                         LiveServerSetup setup) {
    // A malformed address throws UsageError here, before any socket is opened. Nothing is served
    // until StartLiveView.
    setup.address = ParseServeAddress(serveText);
    if (!IsLoopbackAddress(setup.address.host)) {
        std::fprintf(stderr,
                     "%s: warning: the live view on %s can be reached from other machines, and "
                     "whoever reaches it can change the settings\n",
                     program.c_str(), setup.address.host.c_str());
    }
    return std::unique_ptr<LiveServer>(new LiveServer(std::move(setup)));
}

bool StartLiveView(const std::string& program, LiveServer& server) {
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return false;
    }
    // Printed after Start, so the URL carries the actual port even when 0 was asked for.
    std::fprintf(stderr, "%s: live view at %s\n", program.c_str(), server.Url().c_str());
    return true;
}

}  // namespace ovx4tool
