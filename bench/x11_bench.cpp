// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// handleNextToken through the X11/XTest backend into a running X server (the benchmark script
// starts a private Xvfb), with the calculator fed from memory and the echo lines going to
// /dev/null. Two figures per token stream:
//   x11/tokens/...   how many handled tokens per second the loop achieves, and how many times per
//                    token the program waited for an answer of the server (round trips) and
//                    wrote to it; both must be 1, or the benchmark fails. No other client listens
//                    during the loop: what a token costs is the program's and the server's work;
//   x11/latency/...  the time from the read that returns the token's packet until a second X
//                    client has received the last key event of the token (XInput2 raw key
//                    events on the root window, read by a thread of its own).
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "cases.h"
#include "keys/key_injector.h"

namespace {

using Clock = std::chrono::steady_clock;

// A second X client that notes when each key press and release injected into the server reaches it.
class RawKeyObserver {
public:
    bool start(std::string& why) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) {
            why = "cannot open the X display (is DISPLAY set?)";
            return false;
        }
        int event, error;
        if (!XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &error)) {
            why = "the X server has no XInputExtension";
            return false;
        }
        int major = 2, minor = 2;
        if (XIQueryVersion(display_, &major, &minor) != Success) {
            why = "the X server lacks XInput 2.2";
            return false;
        }
        select(true);
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        if (!display_) return;
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        XCloseDisplay(display_);
        display_ = nullptr;
    }

    std::uint64_t seen() const { return seen_.load(std::memory_order_acquire); }

    // Stops or starts listening: while it does not listen, the server sends it nothing, so the
    // cost of a token is the program's and the server's alone. Returns once the server has the
    // change.
    void listen(bool on) {
        wanted_.store(on ? 1 : 0, std::memory_order_release);
        while (listening_.load(std::memory_order_acquire) != on) std::this_thread::yield();
    }

    // Waits until the n-th event (counted from 1) has arrived.
    bool waitFor(std::uint64_t n, std::chrono::milliseconds timeout) const {
        const auto deadline = Clock::now() + timeout;
        while (seen() < n) {
            if (Clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // When the n-th event arrived; valid once waitFor(n) returned true.
    Clock::time_point arrivalOf(std::uint64_t n) const { return arrivals_[n % arrivals_.size()]; }

private:
    void select(bool rawKeys) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (rawKeys) {
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawKeyRelease);
        }
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    }

    void run() {
        const int fd = ConnectionNumber(display_);
        while (!stopping_) {
            const bool wanted = wanted_.load(std::memory_order_acquire) != 0;
            if (wanted != listening_.load(std::memory_order_relaxed)) {
                select(wanted);
                XSync(display_, False);
                listening_.store(wanted, std::memory_order_release);
            }
            const int queued = XPending(display_); // reads what the server has sent
            const Clock::time_point arrived = Clock::now();
            for (int i = 0; i < queued; ++i) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.xcookie.type != GenericEvent || event.xcookie.extension != xiOpcode_) continue;
                if (event.xcookie.evtype != XI_RawKeyPress && event.xcookie.evtype != XI_RawKeyRelease) continue;
                const std::uint64_t n = seen_.load(std::memory_order_relaxed) + 1;
                arrivals_[n % arrivals_.size()] = arrived;
                seen_.store(n, std::memory_order_release);
            }
            if (queued == 0) {
                pollfd readable{fd, POLLIN, 0};
                poll(&readable, 1, 20);
            }
        }
    }

    Display* display_ = nullptr;
    int xiOpcode_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> wanted_{1};
    std::atomic<bool> listening_{true};
    std::atomic<std::uint64_t> seen_{0};
    std::array<Clock::time_point, 1024> arrivals_{};
};

RawKeyObserver observer;

// Every event of a token has reached the observer, and nothing more comes after it.
bool settled(std::uint64_t expected) {
    if (!observer.waitFor(expected, std::chrono::seconds(2))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return observer.seen() == expected;
}

void tokensPerSecond(benchmark::State& state, const bench::TokenCase& tokens) {
    bench::sendRepeatedly(tokens.packets, tokens.packetCount);
    const std::uint64_t warmUpBefore = observer.seen();
    bench::warmUp();
    if (!settled(warmUpBefore + tokens.eventsPerToken))
        return bench::fail(state, "the X server did not deliver exactly the token's key events");
    bool allOk = true;
    const std::uint64_t eventsBefore = observer.seen();
    const unsigned long allocationsBefore = bench::allocations();
    const unsigned long waitsBefore = bench::serverWaits();
    const unsigned long writesBefore = bench::serverWrites();

    observer.listen(false);
    for (auto _ : state) allOk &= keyInjector.handleNextToken() == LinkStatus::Ok;
    observer.listen(true);

    const unsigned long allocations = bench::allocations() - allocationsBefore;
    const unsigned long waits = bench::serverWaits() - waitsBefore;
    const unsigned long writes = bench::serverWrites() - writesBefore;
    const auto iterations = static_cast<unsigned long>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs/token"] = bench::perIteration(static_cast<double>(allocations));
    state.counters["round_trips/token"] = bench::perIteration(static_cast<double>(waits));
    state.counters["writes/token"] = bench::perIteration(static_cast<double>(writes));
    // Not checked against 0: libX11 allocates for every round trip (XSync), and the program's own
    // work is shown to allocate nothing by the recording and own-work benchmarks.
    if (!allOk) bench::fail(state, "handleNextToken did not return Ok");
    else if (!settled(eventsBefore)) bench::fail(state, "the observer saw events while it did not listen");
    else if (waits != iterations || writes != iterations) bench::fail(state, "a token took other than one round trip to the server");
}

void latency(benchmark::State& state, const bench::TokenCase& tokens) {
    bench::sendRepeatedly(tokens.packets, tokens.packetCount);
    bench::stampReads(true);
    static std::vector<double> samples(1 << 16);
    std::size_t sampleCount = 0;
    bool allOk = true;
    bool allArrived = true;

    for (auto _ : state) {
        const std::uint64_t last = observer.seen() + tokens.eventsPerToken;
        allOk &= keyInjector.handleNextToken() == LinkStatus::Ok;
        if (!observer.waitFor(last, std::chrono::seconds(2))) {
            allArrived = false;
            break;
        }
        const std::chrono::duration<double> elapsed = observer.arrivalOf(last) - bench::lastReadReturned();
        state.SetIterationTime(elapsed.count());
        if (sampleCount < samples.size()) samples[sampleCount++] = elapsed.count() * 1e6;
    }
    bench::stampReads(false);

    if (!allOk) return bench::fail(state, "handleNextToken did not return Ok");
    if (!allArrived || !settled(observer.seen())) return bench::fail(state, "a key event did not reach the observer");
    std::sort(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(sampleCount));
    auto percentile = [&](double p) { return samples[static_cast<std::size_t>(p * static_cast<double>(sampleCount - 1))]; };
    state.counters["median_us"] = percentile(0.5);
    state.counters["p90_us"] = percentile(0.9);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["max_us"] = samples[sampleCount - 1];
}

// One token first, alone: its key events, and no others, reach the observer.
bool deliversExactlyTheTokensEvents(std::string& why) {
    const bench::TokenCase& arcsin = bench::kTokenCases[1];
    bench::sendRepeatedly(arcsin.packets, arcsin.packetCount);
    const std::uint64_t before = observer.seen();
    if (keyInjector.handleNextToken() != LinkStatus::Ok || !settled(before + arcsin.eventsPerToken)) {
        why = "the X server did not deliver exactly the key events of \"arcsin\" (is the backend connected?)";
        return false;
    }
    return true;
}

const int registered = [] {
    for (const bench::TokenCase& tokens : bench::kTokenCases)
        benchmark::RegisterBenchmark((std::string("x11/tokens/") + tokens.name).c_str(), tokensPerSecond, tokens)
            ->UseRealTime();
    for (const bench::TokenCase& tokens : bench::kTokenCases)
        benchmark::RegisterBenchmark((std::string("x11/latency/") + tokens.name).c_str(), latency, tokens)
            ->UseManualTime();
    return 0;
}();

} // namespace

// Called from main before the benchmarks run, and after them.
namespace bench {
bool setUp(std::string& why) { return observer.start(why) && deliversExactlyTheTokensEvents(why); }
void tearDown() { observer.stop(); }
} // namespace bench
