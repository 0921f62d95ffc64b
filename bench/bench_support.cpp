// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#include "bench_support.h"

#include "cases.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "keys/key_injector.h"
#include "link/calculator_link.h"
#include "fake_libusb.h"

// ---- Counting heap allocations --------------------------------------------------------------
// glibc lets a program replace malloc; these count and hand on to glibc's own allocator, so
// memory from either side may be freed by the other.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {
__attribute__((tls_model("initial-exec"))) thread_local unsigned long allocationCount = 0;
__attribute__((tls_model("initial-exec"))) thread_local unsigned long serverWaitCount = 0;
__attribute__((tls_model("initial-exec"))) thread_local unsigned long serverWriteCount = 0;
} // namespace

extern "C" {
void* malloc(std::size_t size) {
    ++allocationCount;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    ++allocationCount;
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    ++allocationCount;
    return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
void* memalign(std::size_t alignment, std::size_t size) {
    ++allocationCount;
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    ++allocationCount;
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    ++allocationCount;
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) return ENOMEM;
    *result = pointer;
    return 0;
}
void* valloc(std::size_t size) {
    ++allocationCount;
    return __libc_memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size);
}
void* pvalloc(std::size_t size) {
    ++allocationCount;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return __libc_memalign(page, (size + page - 1) / page * page);
}
}

// ---- Counting waits for the X server, and standard output without the kernel ----------------
// libxcb waits for the server with poll(): for a reply, or for room to write, on its socket. A
// poll for reading only is a wait for an answer, that is a round trip; one that may write is a
// flush. Standard output's own poll (the echo line's) is not counted. While standard output is
// discarded, its poll and write answer at once, as a descriptor that takes everything would,
// without a system call: what is left is the program's own work.
namespace {
bool discardingStandardOutput = false;
} // namespace

extern "C" ssize_t __write(int fd, const void* data, std::size_t size);
extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
    if (fd == STDOUT_FILENO && discardingStandardOutput) return static_cast<ssize_t>(size);
    return __write(fd, data, size);
}

extern "C" int __poll(pollfd* fds, nfds_t count, int timeout);
// glibc declares poll's array write-only, though poll reads it; gcc then takes the reads here for
// reads of memory nobody wrote.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    if (count == 1 && fds[0].fd == STDOUT_FILENO && discardingStandardOutput) {
        fds[0].revents = static_cast<short>(fds[0].events & POLLOUT);
        return 1;
    }
    if (count == 1 && fds[0].fd != STDOUT_FILENO) {
        if (fds[0].events & POLLOUT)
            ++serverWriteCount;
        else if (fds[0].events & POLLIN)
            ++serverWaitCount;
    }
    return __poll(fds, count, timeout);
}
#pragma GCC diagnostic pop

namespace bench {
namespace {

bool anyFailure = false;

} // namespace

void sendRepeatedly(const char* const* tokens, std::size_t count) {
    std::vector<fake_usb::Read> reads;
    for (std::size_t i = 0; i < count; ++i) reads.push_back(fake_usb::packet(std::string(tokens[i]) + '\0'));
    fake_usb::replaceReads(std::move(reads));
    fake_usb::script().repeatReads = true;
}

std::size_t packetsRead() { return static_cast<std::size_t>(fake_usb::calls().reads); }
void stampReads(bool on) { fake_usb::script().stampReads = on; }
std::chrono::steady_clock::time_point lastReadReturned() { return fake_usb::calls().lastReadReturned; }
unsigned long allocations() { return allocationCount; }
void discardStandardOutput(bool on) { discardingStandardOutput = on; }
unsigned long serverWaits() { return serverWaitCount; }
unsigned long serverWrites() { return serverWriteCount; }

void warmUp() {
    keyInjector.handleNextToken();
}

__attribute__((weak)) bool setUp(std::string&) { return true; }
__attribute__((weak)) void tearDown() {}

void fail(benchmark::State& state, const char* message) {
    anyFailure = true;
    state.SkipWithError(message);
}

bool reportHandledTokens(benchmark::State& state, const TokenCase& tokens, const HandledTokens& handled) {
    const auto iterations = static_cast<std::size_t>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs/token"] = perIteration(static_cast<double>(handled.allocations));
    state.counters["packets/token"] = perIteration(static_cast<double>(handled.packets));
    state.counters["events/token"] = perIteration(static_cast<double>(handled.events));

    const char* failure = nullptr;
    if (!handled.allOk) failure = "handleNextToken did not return Ok";
    else if (handled.allocations != 0) failure = "a handled token allocated heap memory";
    else if (handled.events != iterations * tokens.eventsPerToken) failure = "a token sent other events than its row";
    else if (handled.packets != iterations * tokens.packetCount) failure = "a token read other packets than expected";
    if (failure) fail(state, failure);
    return failure == nullptr;
}

} // namespace bench

// The program's echo lines go to standard output; here that is /dev/null, so each echo costs what
// it costs in a real run (a write to a file descriptor), while the benchmark's own report goes
// where standard output went before.
int main(int argc, char** argv) {
    // The counter must see allocations, or its zeros would mean nothing.
    const unsigned long before = bench::allocations();
    auto probe = std::make_unique<char[]>(64);
    benchmark::DoNotOptimize(probe.get());
    if (bench::allocations() == before) {
        std::fprintf(stderr, "the allocation counter does not see allocations\n");
        return 2;
    }
    probe.reset();

    std::fflush(stdout);
    const int reportFd = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    if (reportFd < 0 || devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) {
        std::perror("redirecting standard output to /dev/null");
        return 2;
    }
    close(devNull);
    __gnu_cxx::stdio_filebuf<char> reportBuffer(reportFd, std::ios::out);
    std::ostream report(&reportBuffer);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    fake_usb::Script calculator;
    calculator.devices = {{0x07CF, 0x6101}};
    fake_usb::reset(calculator);
    if (calculatorLink.connect() != ConnectStatus::Connected) {
        std::fprintf(stderr, "the fake calculator did not connect\n");
        return 2;
    }
    std::string why;
    if (!bench::setUp(why)) {
        std::fprintf(stderr, "cannot run the benchmarks: %s\n", why.c_str());
        return 1;
    }
    benchmark::ConsoleReporter console(isatty(reportFd) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                        : benchmark::ConsoleReporter::OO_Tabular);
    console.SetOutputStream(&report);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    bench::tearDown();
    benchmark::Shutdown();
    report.flush();
    return bench::anyFailure ? 1 : 0;
}
