// SPDX-FileCopyrightText: 2026 the Quorvik developers
//
// SPDX-License-Identifier: MIT

#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

// Standard error, captured into a file for the object's lifetime, at the descriptor: what the
// program writes with fprintf and what a library writes with write(2) alike.
class CapturedStderr {
public:
    CapturedStderr() : file_(std::tmpfile()), saved_(dup(2)) { dup2(fileno(file_), 2); }
    ~CapturedStderr() {
        dup2(saved_, 2);
        close(saved_);
        std::fclose(file_);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    // All that was written so far.
    std::string text() const {
        std::fflush(stderr);
        std::string all;
        std::fseek(file_, 0, SEEK_SET);
        char chunk[1024];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) all.append(chunk, n);
        return all;
    }
    // How many times `words` stand in it so far.
    int lines(const std::string& words) const {
        const std::string all = text();
        int count = 0;
        for (std::size_t at = all.find(words); at != std::string::npos; at = all.find(words, at + 1)) ++count;
        return count;
    }

private:
    std::FILE* file_;
    int saved_;
};
