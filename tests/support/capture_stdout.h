#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Takes over std::cout for its lifetime and records what was written and where it was flushed.
class CapturedStdout {
public:
    CapturedStdout() : previous_(std::cout.rdbuf(&buffer_)) {}
    ~CapturedStdout() { std::cout.rdbuf(previous_); }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    std::string text() const { return buffer_.str(); }
    // The length of the output at each flush.
    const std::vector<std::size_t>& flushes() const { return buffer_.flushes; }

    // True when the output was flushed right after every line end, and nothing after the last
    // line end was left unflushed.
    bool everyLineFlushedAtOnce() const {
        const std::string out = text();
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] != '\n') continue;
            bool flushed = false;
            for (std::size_t at : buffer_.flushes) flushed = flushed || at == i + 1;
            if (!flushed) return false;
        }
        return out.empty() || out.back() == '\n';
    }

private:
    struct Buffer : std::stringbuf {
        std::vector<std::size_t> flushes;
        int sync() override {
            flushes.push_back(str().size());
            return 0;
        }
    };
    Buffer buffer_;
    std::streambuf* previous_;
};
