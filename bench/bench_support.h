// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

// What the benchmarks share: a calculator fed from memory, a count of heap allocations, and a way
// to fail a benchmark so that the run ends with a non-zero status.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace bench {

// The calculator (the fake libusb of the tests, connected before the first benchmark): the link's
// reads return these packets (each token followed by a NUL) in turn, from the first again after
// the last. Copies the tokens.
void sendRepeatedly(const char* const* tokens, std::size_t count);
std::size_t packetsRead();

// When on, every read notes the time at which it returns its packet.
void stampReads(bool on);
std::chrono::steady_clock::time_point lastReadReturned();

// Handles one token of the current stream outside the measurement: the first one of a process
// pays for one-time set-up (the buffer of standard output, the first use of the table's pages).
void warmUp();

// Heap allocations (malloc, calloc, realloc, the aligned forms; operator new goes through malloc)
// made by the calling thread so far.
unsigned long allocations();

// While on, writes to standard output are taken at once and go nowhere, with no system call.
void discardStandardOutput(bool on);

// The calling thread's waits for an answer of the X server (round trips), and its writes to it,
// so far, as libxcb's calls of poll() show them.
unsigned long serverWaits();
unsigned long serverWrites();

// Marks the benchmark as failed with the message; the program then exits with status 1.
void fail(benchmark::State& state, const char* message);

// Run before the first benchmark and after the last; a benchmark file may define them (the
// defaults do nothing). When setUp fails, nothing runs and the program exits with status 1.
bool setUp(std::string& why);
void tearDown();

// Counter helpers.
inline benchmark::Counter perIteration(double total) {
    return benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}

struct TokenCase;

// What a loop of handled tokens (one per iteration) did, counted around the loop.
struct HandledTokens {
    bool allOk;                // every handleNextToken returned Ok
    unsigned long allocations; // heap allocations
    std::size_t packets;       // packets read
    std::size_t events;        // input events sent
};

// Reports the per-token counters and fails the benchmark when a handled token did not return Ok,
// allocated heap memory, sent other events than its row or read other packets than its stream
// has. True when none of that happened.
bool reportHandledTokens(benchmark::State& state, const TokenCase& tokens, const HandledTokens& handled);

} // namespace bench
