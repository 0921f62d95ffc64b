// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

// The program's own work per token: the link taking the token out of the packet and building its
// echo line, the lookup in the token table and the dispatch of the row's steps. The input backend
// only counts (the recording backend in counting mode) and standard output takes the echo line
// without a system call (bench::discardStandardOutput). The calculator is fed from memory.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "cases.h"
#include "keys/key_injector.h"
#include "keys/token_table.h"
#include "input/recording.h"

namespace {

void ownWork(benchmark::State& state, const bench::TokenCase& tokens) {
    bench::sendRepeatedly(tokens.packets, tokens.packetCount);
    // The first echo line makes stdio give standard output its buffer, once per process (a real
    // run's banner does that); the loop below counts the allocations of tokens after that.
    bench::warmUp();
    bool allOk = true;
    input::recording::setCountingOnly(true);
    const std::size_t eventsBefore = input::recording::sent();
    const std::size_t packetsBefore = bench::packetsRead();
    const unsigned long allocationsBefore = bench::allocations();
    bench::discardStandardOutput(true);

    for (auto _ : state) allOk &= keyInjector.handleNextToken() == LinkStatus::Ok;

    bench::discardStandardOutput(false);
    const std::size_t events = input::recording::sent() - eventsBefore;
    input::recording::setCountingOnly(false);
    bench::reportHandledTokens(state, tokens,
                               {allOk, bench::allocations() - allocationsBefore, bench::packetsRead() - packetsBefore, events});
}

// The lookup alone: how far down the table the row is decides the cost.
void lookup(benchmark::State& state, const char* token, bool matches) {
    bool allRight = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(token);
        const TokenRow* row = findTokenRow(token);
        benchmark::DoNotOptimize(row);
        allRight &= (row != nullptr) == matches;
    }
    state.SetItemsProcessed(state.iterations());
    if (!allRight) bench::fail(state, matches ? "the token has no row" : "the token found a row");
}

const int registered = [] {
    for (const bench::TokenCase& tokens : bench::kTokenCases)
        benchmark::RegisterBenchmark((std::string("ownWork/") + tokens.name).c_str(), ownWork, tokens)->UseRealTime();
    benchmark::RegisterBenchmark("findTokenRow/row_1/0", lookup, "0", true);
    benchmark::RegisterBenchmark("findTokenRow/row_8/7", lookup, "7", true);
    benchmark::RegisterBenchmark("findTokenRow/row_59/arcsin", lookup, "arcsin", true);
    benchmark::RegisterBenchmark("findTokenRow/row_95/theta", lookup, "theta", true);
    benchmark::RegisterBenchmark("findTokenRow/no_row/SIN", lookup, "SIN", false);
    return 0;
}();

} // namespace
