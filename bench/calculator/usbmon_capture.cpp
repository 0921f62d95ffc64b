// Writes a usbmon capture (pcap, link type 220) of the calculator's bulk IN endpoint 0x82 for
// umockdev-run to replay: every read asks for 256 bytes and completes with the next token and a
// NUL; after the last token the endpoint stalls, so the program's run ends ("Device disconnect!").
//
//   usbmon_capture <file> <repetitions> <token>...
// writes the tokens, in order, <repetitions> times over.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct UsbmonHeader { // the 64-byte header of the usbmon binary (mmap) format
    std::uint64_t id;
    std::uint8_t type;     // 'S' submission, 'C' completion
    std::uint8_t transfer; // 3: bulk
    std::uint8_t endpoint; // with the direction bit
    std::uint8_t device;
    std::uint16_t bus;
    std::uint8_t setupFlag;
    std::uint8_t dataFlag; // 0: data follows
    std::int64_t seconds;
    std::int32_t microseconds;
    std::int32_t status;
    std::uint32_t length;
    std::uint32_t captured;
    std::uint8_t setup[8];
    std::int32_t interval;
    std::int32_t startFrame;
    std::uint32_t transferFlags;
    std::uint32_t descriptors;
};
static_assert(sizeof(UsbmonHeader) == 64, "usbmon header");

void record(std::FILE* out, const UsbmonHeader& header, const std::string& data) {
    const std::uint32_t recordHeader[4] = {0, 0, static_cast<std::uint32_t>(64 + data.size()),
                                           static_cast<std::uint32_t>(64 + data.size())};
    std::fwrite(recordHeader, sizeof recordHeader, 1, out);
    std::fwrite(&header, sizeof header, 1, out);
    std::fwrite(data.data(), 1, data.size(), out);
}

void read(std::FILE* out, std::uint64_t id, int status, const std::string& data) {
    UsbmonHeader submit{};
    submit.id = id;
    submit.type = 'S';
    submit.transfer = 3;
    submit.endpoint = 0x82;
    submit.device = 2;
    submit.bus = 1;
    submit.setupFlag = '-';
    submit.dataFlag = '<';
    submit.status = -115; // -EINPROGRESS
    submit.length = 256;
    record(out, submit, std::string());

    UsbmonHeader complete = submit;
    complete.type = 'C';
    complete.dataFlag = data.empty() ? '<' : 0;
    complete.status = status;
    complete.length = static_cast<std::uint32_t>(data.size());
    complete.captured = static_cast<std::uint32_t>(data.size());
    record(out, complete, data);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <file> <repetitions> <token>...\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const std::uint32_t fileHeader[6] = {0xa1b2c3d4, 2 | (4u << 16), 0, 0, 65535, 220};
    std::fwrite(fileHeader, sizeof fileHeader, 1, out);
    const long repetitions = std::strtol(argv[2], nullptr, 10);
    std::uint64_t id = 1;
    for (long i = 0; i < repetitions; ++i)
        for (int t = 3; t < argc; ++t) read(out, id++, 0, std::string(argv[t]) + '\0');
    read(out, id, -32, std::string()); // -EPIPE: the endpoint stalls
    return std::fclose(out) == 0 ? 0 : 1;
}
