/*
 * Runs the simulated network on one delivery thread, which sends status packets, pings and
 * injected packets to the registered handler. Host calls change state under mu_ and wake the
 * thread through cv_; Run then picks the earliest due event and sends it. Around handler calls mu_
 * is released, so a handler may call back into the simulator. handlerMu_ guards the handler
 * pointer and the marks of a call in progress. Stopping sets flags, wakes the thread and joins it,
 * except from inside the handler, where the join is left to a later Start or Stop.
 */
#include "KavrelComms/Simulator.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace kavsim {

namespace {

constexpr unsigned short kDefaultSonarId = 1;
constexpr unsigned char kDefaultTypeCode = 30;
constexpr unsigned int kDefaultAddress = 0x7F000001;  // 127.0.0.1

// Stops the network when the process exits, before other static objects (a handler's owner,
// say) are gone. The simulator itself stays, so late calls still find it.
struct ExitGuard {
    ~ExitGuard() { Simulator::Instance().Shutdown(); }
};

}  // namespace

// The log gets all its slots here because Log writes into them by index.
IdState::IdState() : log(kLogCapacity) {
    zoom.zoomFactor = 1.5;
}

// Puts the staged configuration and the automatic settings back to their defaults. The zoom, the
// call log, the counters and the last sent configuration are left as they are.
void IdState::ResetSetup() {
    staged = PingConfig{};
    autoRange = 20.0;
    autoGain = 50;
    autoSos = 1500.0f;
    headType = -1;
    beams = 0;
    altAddress = 0;
}

Simulator& Simulator::Instance() {
    // The object is never deleted, so the guard's destructor can still reach it through
    // Instance().
    static Simulator* sim = new Simulator();
    static ExitGuard guard;
    return *sim;
}

Simulator::Simulator() {
    AddDefaultHead();
}

void Simulator::AddDefaultHead() {
    heads_.push_back(std::make_unique<HeadSimulator>(kDefaultSonarId, kDefaultTypeCode,
                                                     kDefaultAddress, Clock::now()));
    defaultHeadInPlace_ = true;
}

// Creates a default state the first time an id is used. Readers that must not create one use
// ids_.find instead.
IdState& Simulator::Id(unsigned short id) {
    return ids_[id];
}

HeadSimulator* Simulator::FindHead(unsigned short id) {
    for (auto& h : heads_) {
        if (h->sonarId == id) {
            return h.get();
        }
    }
    return nullptr;
}

// Writes into a ring: while there is room the entry goes after the newest one; once full, it
// overwrites the oldest at logFirst and moves logFirst on by one. Text longer than a slot is cut
// by vsnprintf.
void Simulator::Log(IdState& state, const char* format, ...) {
    std::size_t slot;
    if (state.logCount < IdState::kLogCapacity) {
        slot = (state.logFirst + state.logCount) % IdState::kLogCapacity;
        ++state.logCount;
    } else {
        slot = state.logFirst;
        state.logFirst = (state.logFirst + 1) % IdState::kLogCapacity;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(state.log[slot].text, sizeof(state.log[slot].text), format, args);
    va_end(args);
}

// An existing head decides the model. Without one, the type set for the id counts if it fits a
// byte (-1 means none was set), and failing that the default type.
HeadModel Simulator::ModelForId(unsigned short id, const IdState& state) {
    if (HeadSimulator* h = FindHead(id)) {
        return h->Model();
    }
    if (state.headType >= 0 && state.headType <= 255) {
        const auto type = static_cast<unsigned char>(state.headType);
        return ModelFor(type, DefaultBfVersion(type));
    }
    return ModelFor(kDefaultTypeCode, DefaultBfVersion(kDefaultTypeCode));
}

namespace {

// When a head answers ping p: at once when atOnce, else after the sound has travelled out and
// back, plus its rest period, from the later of now and its last ping.
Clock::time_point NextPingDue(const HeadSimulator& h, const PendingPing& p, Clock::time_point now,
                              bool atOnce) {
    if (atOnce) {
        return now;
    }
    // The period is in ticks of 10 ns, so 10000000 ticks give 0.1 s. The largest 32-bit value
    // would give about 42.9 s and is cut to 10 s.
    const double period = std::min(10.0, p.interPingPeriod * 1e-8);
    const double wait = period + TwoWayTravelSeconds(p.geometry);
    // Counting from lastDue when it lies ahead spaces out pings that are queued together: with a
    // wait of 0.1 s, two configurations sent at once to an idle head fall due after 0.1 s and 0.2
    // s.
    return std::max(now, h.lastDue) +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
}

}  // namespace

void Simulator::SendPingConfig(unsigned short id, IdState& state) {
    // Recorded before any check, so the last configuration and its count are kept even for an id
    // without a head or while the network is stopped.
    state.lastSent = state.staged;
    state.anySent = true;
    ++state.configsSent;
    HeadSimulator* h = FindHead(id);
    if (h == nullptr || !running_ || stopRequested_) {
        return;
    }
    if (h->poweredDown) {
        return;  // nothing reaches a head without power
    }
    // Counted before AnswersPings, so a head that has power but does not ping still reports the
    // configurations that reached it.
    ++h->configsReceived;
    if (!h->AnswersPings()) {
        return;
    }
    const PingConfig& c = state.staged;
    const HeadModel model = h->Model();
    PendingPing p;
    // Everything the ping needs is worked out and copied now, so later changes to the staged
    // configuration do not alter a ping already waiting.
    p.geometry = ComputeGeometry(c, model, HeadBeams(state.beams, model));
    p.zoom = ComputeZoomGeometry(state.zoom, p.geometry);
    p.gain = c.gain;
    p.testPattern = c.simulateADC != 0;
    p.lowFrequency = c.lowFrequency;
    p.filterBank = c.filterBank;
    p.compressionFlag = c.compressionFlag;
    p.interPingPeriod = c.interPingPeriod;
    p.txLength = TxLength(p.geometry.range);
    const Clock::time_point now = Clock::now();
    if (h->freeRunning && h->HasPending()) {
        // The waiting ping takes the new configuration and keeps its time.
        p.due = h->FrontPending().due;
        h->ClearPending();
    } else {
        // A free-running head keeps its own pace; the host's configuration only changes the
        // next ping.
        p.due = NextPingDue(*h, p, now, h->flood || (h->replay && !h->freeRunning));
    }
    // A refused ping leaves lastDue alone, so it does not push back the pings that follow.
    if (!h->PushPending(p)) {
        ++h->configsDropped;
        return;
    }
    h->lastDue = p.due;
    cv_.notify_all();
}

bool Simulator::OnDeliveryThread() const {
    return deliveryId_.load() == std::this_thread::get_id();
}

int Simulator::Start(unsigned short options) {
    std::unique_lock<std::mutex> lk(mu_);
    Log(Id(0), "KAV_StartKavrelNetworkWithResult(%u)", options);
    // Another thread may be joining the old delivery thread with mu_ released; wait until it has
    // finished before looking at thread_.
    stoppedCv_.wait(lk, [&] { return !stopping_; });
    if (running_) {
        return 1;
    }
    if (startResult_ == 0) {
        return 0;
    }
    if (thread_.joinable()) {
        // Stopped from inside the handler and not joined yet.
        if (OnDeliveryThread()) {
            // The thread cannot join itself, so a restart from inside the handler that stopped the
            // network fails.
            return 0;
        }
        std::thread old = std::move(thread_);
        // mu_ has to be free during the join because the ending thread needs it; stopping_ keeps
        // other Start and Stop calls out meanwhile.
        stopping_ = true;
        lk.unlock();
        old.join();
        lk.lock();
        stopping_ = false;
        stoppedCv_.notify_all();
        if (running_) {
            return 1;
        }
    }
    stopRequested_ = false;
    stopFlag_.store(false);
    const Clock::time_point now = Clock::now();
    int k = 0;
    for (auto& h : heads_) {
        h->ClearPending();
        h->lastDue = now;
        // Staggered so that several heads do not report in the same instant.
        h->nextStatus = now + std::chrono::milliseconds(10 * k++);
    }
    // The new thread blocks on mu_ in Run until this function returns, so running_ and deliveryId_
    // are set before it sends its first packet.
    thread_ = std::thread([this] { RunGuarded(); });
    running_ = true;
    deliveryId_.store(thread_.get_id());
    return startResult_;
}

// Needs mu_ held through lk, releases it during the join and holds it again on return. Called from
// another thread, it returns only after a handler call in progress has ended. It also joins a
// thread that was stopped earlier from inside the handler.
void Simulator::StopLocked(std::unique_lock<std::mutex>& lk) {
    stoppedCv_.wait(lk, [&] { return !stopping_; });
    running_ = false;
    if (!thread_.joinable()) {
        return;
    }
    stopRequested_ = true;
    // Send reads this flag without taking mu_, so a ping being sent breaks off at its next packet.
    stopFlag_.store(true);
    cv_.notify_all();
    if (OnDeliveryThread()) {
        return;  // the thread ends once the handler returns; joined by the next Start or Stop
    }
    std::thread t = std::move(thread_);
    stopping_ = true;
    lk.unlock();
    t.join();
    lk.lock();
    stopping_ = false;
    deliveryId_.store(std::thread::id());
    for (auto& h : heads_) {
        h->ClearPending();
    }
    stoppedCv_.notify_all();
}

void Simulator::Stop() {
    std::unique_lock<std::mutex> lk(mu_);
    Log(Id(0), "KAV_StopKavrelNetwork()");
    StopLocked(lk);
}

void Simulator::SetHandler(KavrelHandlerFunction handler) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        Log(Id(0), "KAV_SetHandlerFunction(%s)", handler ? "handler" : "null");
    }
    std::unique_lock<std::mutex> hl(handlerMu_);
    handler_ = handler;
    // New calls use the new handler; wait for the one in progress (if any) with the old one.
    if (inCall_ && !OnDeliveryThread()) {
        // The wait ends when the call in progress returns or when a newer call has begun, since
        // that one already read the new handler. Without the sequence number, back-to-back calls
        // could keep inCall_ true at every wake-up. Inside the handler there is no wait, as it
        // would be waiting for itself.
        const unsigned long seq = callSeq_;
        handlerCv_.wait(hl, [&] { return !inCall_ || callSeq_ != seq; });
    }
}

void Simulator::SetSoftwareMode(const char* mode) {
    std::lock_guard<std::mutex> lk(mu_);
    Log(Id(0), "KAV_SetKavrelSoftwareMode(%.31s)", mode ? mode : "null");
    if (mode != nullptr) {
        // A null mode is logged but leaves the stored mode unchanged.
        std::snprintf(softwareMode_, sizeof(softwareMode_), "%s", mode);
    }
}

bool Simulator::CallHandler(int type, int length, char* data) {
    std::unique_lock<std::mutex> hl(handlerMu_);
    KavrelHandlerFunction h = handler_;
    if (h == nullptr) {
        return false;
    }
    inCall_ = true;
    ++callSeq_;
    // The handler runs without handlerMu_, so it can itself call SetHandler.
    hl.unlock();
    try {
        h(type, length, data);
    } catch (...) {
        // A handler that throws loses its packet, never the delivery thread.
    }
    hl.lock();
    inCall_ = false;
    handlerCv_.notify_all();
    return true;
}

// Returns false only when the network is stopping. A packet with no handler registered still
// counts as sent.
bool Simulator::Send(int type, int length, char* data) {
    if (stopFlag_.load(std::memory_order_relaxed)) {
        return false;
    }
    CallHandler(type, length, data);
    return true;
}

int Simulator::Deliver(int type, int length, const char* data) {
    if (length < 0 || (data == nullptr && length > 0)) {
        return 0;
    }
    // A buffer of exactly length bytes, so that a handler reading past the packet is caught by
    // the address checker.
    std::unique_ptr<char[]> copy(new char[static_cast<std::size_t>(length)]);
    if (length > 0) {
        std::memcpy(copy.get(), data, static_cast<std::size_t>(length));
    }
    // From inside the handler the queue cannot be used: this thread would wait for a request that
    // only it can serve.
    if (OnDeliveryThread()) {
        return CallHandler(type, length, copy.get()) ? 1 : 0;
    }
    DeliverRequest rq;
    rq.type = type;
    rq.length = length;
    rq.data = copy.get();
    std::unique_lock<std::mutex> lk(mu_);
    if (!running_ || stopRequested_) {
        return 0;
    }
    // The queue holds a pointer to a request on this stack, so this function must not return
    // before done is set. ServeRequest or FailRequests sets it.
    requests_.push_back(&rq);
    cv_.notify_all();
    requestCv_.wait(lk, [&] { return rq.done; });
    return rq.handled ? 1 : 0;
}

void Simulator::RunGuarded() {
    try {
        Run();
    } catch (...) {
        // Nothing in the loop is expected to throw; if it did, the network ends as stopped.
        std::lock_guard<std::mutex> lk(mu_);
        running_ = false;
        stopRequested_ = true;
        FailRequests();
    }
}

void Simulator::FailRequests() {
    for (DeliverRequest* rq : requests_) {
        rq->done = true;
        rq->handled = false;
    }
    requests_.clear();
    requestCv_.notify_all();
}

void Simulator::Run() {
    std::unique_lock<std::mutex> lk(mu_);
    while (!stopRequested_) {
        // Injected packets go before head events. After each packet or wake-up the loop looks at
        // everything again, so early wake-ups do no harm.
        if (!requests_.empty()) {
            ServeRequest(lk);
            continue;
        }
        const Clock::time_point now = Clock::now();
        const HeadEvent next = NextHeadEvent(now);
        if (next.head == nullptr || next.when > now) {
            cv_.wait_until(lk, next.when);
            continue;
        }
        switch (next.kind) {
            case HeadEvent::kStatus:
                SendStatus(lk, *next.head, now);
                break;
            case HeadEvent::kPing:
                SendPing(lk, *next.head);
                break;
            case HeadEvent::kPowerUp:
                next.head->PowerUp(now);
                break;
        }
    }
    // Callers still waiting in Deliver get the answer 0 here; otherwise they would wait for ever.
    FailRequests();
}

void Simulator::ServeRequest(std::unique_lock<std::mutex>& lk) {
    DeliverRequest* rq = requests_.front();
    requests_.pop_front();
    lk.unlock();
    const bool handled = CallHandler(rq->type, rq->length, rq->data);
    lk.lock();
    // The request belongs to the waiting caller, which can return once done is set and mu_ is
    // free, so it is not touched after that.
    rq->handled = handled;
    rq->done = true;
    requestCv_.notify_all();
}

// Returns the earliest event within one second, or a null head with the time to look again.
// Comparisons are strict, so a head's status goes before its ping when both are due at the same
// time. A head without power has only its power-up to wait for.
Simulator::HeadEvent Simulator::NextHeadEvent(Clock::time_point now) {
    HeadEvent next;
    next.when = now + std::chrono::seconds(1);
    for (auto& h : heads_) {
        if (h->poweredDown) {
            if (h->powerReturn < next.when) {
                next = HeadEvent{h.get(), HeadEvent::kPowerUp, h->powerReturn};
            }
            continue;
        }
        if (h->nextStatus < next.when) {
            next = HeadEvent{h.get(), HeadEvent::kStatus, h->nextStatus};
        }
        if (h->HasPending() && h->FrontPending().due < next.when) {
            next = HeadEvent{h.get(), HeadEvent::kPing, h->FrontPending().due};
        }
    }
    return next;
}

void Simulator::SendStatus(std::unique_lock<std::mutex>& lk, HeadSimulator& head,
                           Clock::time_point now) {
    // The schedule moves on even for a silent head, or the loop would find the same status due
    // again and again. Missed reports are skipped: with a period of 1 s, a status due at 10.0 s
    // but handled at 12.5 s is followed by one at 13.5 s.
    head.nextStatus += statusPeriod_;
    if (head.nextStatus <= now) {
        head.nextStatus = now + statusPeriod_;
    }
    if (head.silent) {
        return;
    }
    StatusInfo info;
    auto it = ids_.find(head.sonarId);
    if (it != ids_.end()) {
        info.stayAlives = it->second.stayAlives;
        // A head that lost its set-up no longer knows the address it was given.
        info.altAddress = head.awaitingSetUp ? 0 : it->second.altAddress;
    }
    info.upTimeMicros = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - head.poweredUp).count());
    info.pingsSent = head.pingsSent;
    info.configsReceived = head.configsReceived;
    info.pinging = head.pinging && !head.awaitingSetUp;
    int kinds[2];
    const int n = head.StatusKinds(kinds);
    // A power cut between the kinds ends the report.
    for (int i = 0; i < n && !stopRequested_ && !head.poweredDown; ++i) {
        char* packet = head.BuildStatus(kinds[i], info);
        lk.unlock();
        const bool sent = Send(eKavStatus, kStatusBytes, packet);
        lk.lock();
        if (!sent) {
            break;
        }
        ++head.statusSent;
        countersCv_.notify_all();
    }
}

void Simulator::SendPing(std::unique_lock<std::mutex>& lk, HeadSimulator& head) {
    const PendingPing p = head.FrontPending();
    // Removed before the check, so a ping the head no longer answers is dropped rather than found
    // due again.
    head.PopPending();
    if (!head.AnswersPings()) {
        return;
    }
    // The settings are copied under mu_ because EmitPing runs without it, and host calls may
    // change the head meanwhile. Such changes take effect with the next ping.
    PingFaults faults;
    faults.lossPercent = head.lossPercent;
    faults.lostTails = head.lostTails;
    faults.flood = head.flood;
    faults.replay = head.replay ? head.tailTimes.get() : nullptr;
    faults.velocimeter = head.Model().platform != Platform::kPellik;
    faults.seed = head.seed;
    faults.poweredUp = head.poweredUp;
    faults.sharedLines = &lineCaches_;
    lk.unlock();
    // A power cycle during the ping lets the ping go out to its end: its packets were on their
    // way.
    const bool whole = head.EmitPing(p, faults, *this);
    lk.lock();
    if (whole) {
        ++head.pingsSent;
        countersCv_.notify_all();
    }
    // The state is checked again because mu_ was released during the ping. A configuration that
    // arrived in that time is already waiting and takes the place of the repeat.
    if (head.freeRunning && !head.HasPending() && head.AnswersPings() && !stopRequested_) {
        PendingPing next = p;
        // A free-running head in replay mode keeps its ping period unless it floods.
        next.due = NextPingDue(head, next, Clock::now(), head.flood);
        if (head.PushPending(next)) {
            head.lastDue = next.due;
        }
    }
}

void Simulator::Reset() {
    if (OnDeliveryThread()) {
        return;  // the heads are in use by this very thread
    }
    {
        std::unique_lock<std::mutex> lk(mu_);
        StopLocked(lk);
    }
    {
        std::lock_guard<std::mutex> hl(handlerMu_);
        handler_ = nullptr;
    }
    std::lock_guard<std::mutex> lk(mu_);
    ids_.clear();
    heads_.clear();
    lineCaches_.Clear();  // the delivery thread has stopped
    AddDefaultHead();
    startResult_ = 1;
    statusPeriod_ = std::chrono::seconds(1);
    softwareMode_[0] = '\0';
    // Wakes WaitHead callers, whose head may have just been removed.
    countersCv_.notify_all();
}

int Simulator::AddHead(unsigned short sonarId, unsigned char typeCode, unsigned int ipAddress) {
    std::lock_guard<std::mutex> lk(mu_);
    // After a stop from inside the handler, running_ is false but the old thread may still be
    // using heads_. Until it is joined, no head can be added.
    if (running_ || thread_.joinable() || sonarId == 0) {
        return 0;
    }
    if (defaultHeadInPlace_) {
        heads_.clear();
        defaultHeadInPlace_ = false;
    }
    if (FindHead(sonarId) != nullptr) {
        return 0;
    }
    heads_.push_back(std::make_unique<HeadSimulator>(sonarId, typeCode, ipAddress, Clock::now()));
    return 1;
}

void Simulator::SetNetworkStartResult(int result) {
    std::lock_guard<std::mutex> lk(mu_);
    startResult_ = result;
}

void Simulator::SetStatusPeriodMs(unsigned int periodMs) {
    std::lock_guard<std::mutex> lk(mu_);
    statusPeriod_ = std::chrono::milliseconds(std::clamp(periodMs, 10u, 60000u));
    const Clock::time_point limit = Clock::now() + statusPeriod_;
    for (auto& h : heads_) {
        // Only brings a report forward: one due in 50 s comes within 100 ms when the period is set
        // to 100 ms, while a longer period leaves the next report where it is.
        h->nextStatus = std::min(h->nextStatus, limit);
    }
    cv_.notify_all();
}

bool Simulator::IsRunning() {
    std::lock_guard<std::mutex> lk(mu_);
    return running_;
}

int Simulator::WaitHead(unsigned short sonarId, bool pings, unsigned int count,
                        unsigned int timeoutMs) {
    std::unique_lock<std::mutex> lk(mu_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool present = true;
    const bool reached = countersCv_.wait_until(lk, deadline, [&] {
        // The head is looked up at every wake-up since Reset may delete it during the wait. A
        // missing head ends the wait at once with 0.
        HeadSimulator* h = FindHead(sonarId);
        present = h != nullptr;
        return !present || (pings ? h->pingsSent : h->statusSent) >= count;
    });
    return reached && present ? 1 : 0;
}

int Simulator::CallLog(unsigned short id, char* buf, int size, bool detailed) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = ids_.find(id);
    std::string text;
    if (it != ids_.end()) {
        const IdState& s = it->second;
        text.reserve(s.logCount * 24);
        for (std::size_t i = 0; i < s.logCount; ++i) {
            const char* e = s.log[(s.logFirst + i) % IdState::kLogCapacity].text;
            // The short form ends before the opening bracket, so "KAVX_SetPercentGain(1,70)"
            // becomes "KAVX_SetPercentGain".
            const std::size_t n = detailed ? std::strlen(e) : std::strcspn(e, "(");
            text.append(e, n);
            text.push_back('\n');
        }
    }
    if (buf != nullptr && size > 0) {
        // One byte is kept for the NUL, so a size of 10 copies at most 9 characters. The result is
        // still the full length, which lets a caller ask with a null buffer first.
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return static_cast<int>(std::min<std::size_t>(text.size(), 0x7FFFFFFF));
}

int Simulator::PowerCycle(unsigned short sonarId, unsigned int silentMs) {
    // The return time is fixed before WithHead, so time spent getting to the head does not
    // lengthen the outage.
    const Clock::time_point back = Clock::now() + std::chrono::milliseconds(silentMs);
    return WithHead(sonarId, [&](HeadSimulator& h) { h.PowerDown(back); });
}

void Simulator::ClearCallLog(unsigned short id) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = ids_.find(id);
    if (it != ids_.end()) {
        it->second.logFirst = 0;
        it->second.logCount = 0;
    }
}

void Simulator::Shutdown() {
    // If the process exits from inside the handler, joining here would make the thread wait for
    // itself.
    if (OnDeliveryThread()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hl(handlerMu_);
        // With the handler cleared first, no new handler call starts while the thread winds down;
        // one already running is waited for by the join.
        handler_ = nullptr;
    }
    std::unique_lock<std::mutex> lk(mu_);
    StopLocked(lk);
}

}  // namespace kavsim
