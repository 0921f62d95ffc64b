// Quorvik as the test VM runs it: the program's own code and its Linux input layer, with the
// calculator played by the fake libusb, which sends the lines of a token file one per packet and
// then stalls, as an unplugged calculator does.
//
// Usage: quorvik-guest [TOKEN-FILE]
#include <libusb.h>

#include <csignal>
#include <fstream>
#include <string>
#include <utility>

#include "driver/driver.h"
#include "fake_libusb.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);

    fake_usb::Script calculator;
    calculator.devices = {{0x07CF, 0x6101}};
    if (argc > 1) {
        std::ifstream tokens(argv[1]);
        for (std::string token; std::getline(tokens, token);)
            calculator.reads.push_back(fake_usb::packet(token + std::string(1, '\0')));
    }
    calculator.reads.push_back(fake_usb::failure(LIBUSB_ERROR_PIPE));
    fake_usb::reset(std::move(calculator));

    return runQuorvik();
}
