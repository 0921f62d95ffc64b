#pragma once

// A lean stand-in for the six libusb calls the calculator link makes, for benchmarks and fuzzing.
// It shows one calculator (07CF:6101) that opens and claims without fault, and hands every bulk
// read to a function of the caller's, so the packets come straight from memory. Unlike the unit
// tests' fake it records nothing and allocates nothing.

namespace memory_usb {

// Answers one bulk read as libusb_bulk_transfer would: the result, and on success the bytes in
// data (at most length of them) and their count in *transferred. Gets the read's arguments.
using Reader = int (*)(unsigned char endpoint, unsigned char* data, int length, int* transferred,
                       unsigned int timeout);

// The reader for the reads to come. Until one is set every read times out.
void setReader(Reader reader);

} // namespace memory_usb
