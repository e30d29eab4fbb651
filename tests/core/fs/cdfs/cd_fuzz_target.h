// One run of the CD fuzz target: the bytes are a disc of 2048-byte sectors (one track) to play in
// the emulated drive, mount with the whole-disc reader and the track's ISO 9660 reader, list and
// read. Never fails; the sanitizers judge.
#pragma once

#include <cstddef>
#include <cstdint>

void RunCdFuzzInput(const uint8_t* Data, size_t Size);
