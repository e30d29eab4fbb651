// One run of the CD and UDF fuzz targets (fuzz/cd_fuzz.cpp, fuzz/udf_fuzz.cpp): the bytes are a
// disc of 2048-byte sectors (one track) to play in the emulated drive, mount, list and read.
// The CD damage tests run them over mutated fixture discs too. Never fails; the sanitizers judge.
#pragma once

#include <cstddef>
#include <cstdint>

// The whole-disc reader and the track's ISO 9660 reader.
void RunCdFuzzInput(const uint8_t* Data, size_t Size);
// The track's UDF reader: the mount, every folder (the lost-entry scan behind "Deleted Files"
// included), the first bytes of the files, and a path lookup.
void RunUdfFuzzInput(const uint8_t* Data, size_t Size);
