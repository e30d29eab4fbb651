// Milliseconds since an arbitrary start (the steady clock), for rate limits and time-outs.
#pragma once

#include <cstdint>
#include <functional>

uint64_t GetTickCount64();
// The low 32 bits, wrapping as the Windows call does.
uint32_t GetTickCount();

// Replaces the clock (tests); an empty function goes back to the steady clock.
void SetTickCountSource(std::function<uint64_t()> Source);
