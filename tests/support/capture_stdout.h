// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

// Takes over standard output for its lifetime, as the program writes it: the descriptor (where
// the echo lines go, each in one write) is pointed at a temporary file, and std::cout (where the
// driver's lines go) at a buffer that hands its text to that descriptor only when it is flushed.
// What has reached the descriptor is what a reader would have seen; text that was never flushed
// is not there. GoogleTest's own reports of failures in the meantime land there too: they are
// shown on standard error when the capture ends in a failed test.
class CapturedStdout {
public:
    CapturedStdout() {
        std::cout.flush();
        std::fflush(stdout);
        file_ = temporaryFile();
        if (!file_) ADD_FAILURE() << "no temporary file to capture standard output in";
        saved_ = dup(1);
        if (file_) dup2(fileno(file_), 1);
        previous_ = std::cout.rdbuf(&buffer_);
    }
    ~CapturedStdout() {
        std::fflush(stdout);
        if (::testing::Test::HasFailure()) std::fprintf(stderr, "standard output while captured:\n%s\n", text().c_str());
        std::cout.rdbuf(previous_);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
        if (file_) std::fclose(file_);
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    // Everything that has reached standard output's descriptor so far.
    std::string text() const {
        std::string all;
        if (!file_) return all;
        std::fseek(file_, 0, SEEK_SET);
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) all.append(chunk, n);
        return all;
    }

    // True when every flush of std::cout handed on exactly one whole line, and nothing written to
    // std::cout is still waiting for a flush: each of the driver's lines was flushed at once.
    bool everyLineFlushedAtOnce() const {
        if (!buffer_.pending.empty()) return false;
        for (const std::string& handedOn : buffer_.flushed)
            if (handedOn.empty() || handedOn.find('\n') != handedOn.size() - 1) return false;
        return true;
    }

private:
    // msvcrt's tmpfile() numbers its files in the drive's root from the same start in every
    // process, so two tests that run at once may ask for the same name and one of them gets none.
    // GetTempFileName makes a name that no file has yet, and creates it.
    static std::FILE* temporaryFile() {
#ifdef _WIN32
        char directory[MAX_PATH], name[MAX_PATH];
        const DWORD length = GetTempPathA(MAX_PATH, directory);
        if (length == 0 || length > MAX_PATH || GetTempFileNameA(directory, "qvk", 0, name) == 0) return nullptr;
        return std::fopen(name, "w+bD"); // D: deleted when closed
#else
        return std::tmpfile();
#endif
    }

    struct Buffer : std::streambuf {
        std::string pending;
        std::vector<std::string> flushed;
        int_type overflow(int_type c) override {
            if (c != traits_type::eof()) pending.push_back(static_cast<char>(c));
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            pending.append(s, static_cast<std::size_t>(n));
            return n;
        }
        int sync() override {
            if (pending.empty()) return 0;
            std::size_t written = 0;
            while (written < pending.size()) {
                const auto n = write(1, pending.data() + written, static_cast<unsigned>(pending.size() - written));
                if (n <= 0) return -1;
                written += static_cast<std::size_t>(n);
            }
            flushed.push_back(std::move(pending));
            pending.clear();
            return 0;
        }
    };
    Buffer buffer_;
    std::streambuf* previous_ = nullptr;
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};
