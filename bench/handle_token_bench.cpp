// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// handleNextToken as the program runs it, with the calculator fed from memory, the recording input
// backend and the echo lines written to /dev/null.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "cases.h"
#include "input/recording.h"
#include "keys/key_injector.h"

namespace {

void handleNextToken(benchmark::State& state, const bench::TokenCase& tokens) {
    bench::sendRepeatedly(tokens.packets, tokens.packetCount);
    input::recording::reset(/*numLockOn=*/true);
    // The first echo line makes stdio give standard output its buffer, once per process (a real
    // run's banner does that); the loop below counts the allocations of tokens after that.
    bench::warmUp();
    std::size_t events = 0;
    bool allOk = true;
    const std::size_t packetsBefore = bench::packetsRead();
    const unsigned long allocationsBefore = bench::allocations();

    for (auto _ : state) {
        input::recording::clearEvents();
        allOk &= keyInjector.handleNextToken() == LinkStatus::Ok;
        events += input::recording::count();
    }

    const bool passed = bench::reportHandledTokens(
        state, tokens,
        {allOk, bench::allocations() - allocationsBefore, bench::packetsRead() - packetsBefore, events});
    if (passed && (input::recording::keysDown() != 0 || input::recording::buttonsDown() || input::recording::unbalanced()))
        bench::fail(state, "a key or button was left down or released twice");
}

const int registered = [] {
    for (const bench::TokenCase& tokens : bench::kTokenCases)
        benchmark::RegisterBenchmark((std::string("handleNextToken/recording/") + tokens.name).c_str(),
                                     handleNextToken, tokens)
            ->UseRealTime();
    return 0;
}();

} // namespace
