// Memory for large buffers that are filled and read in sequence (the read-ahead window, the
// large read buffer): aligned and backed by huge pages where the host allows, which makes
// streaming through tens of megabytes much cheaper than with small pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct TLargeMemoryFree {
  void operator()(uint8_t* Memory) const;
};
using TLargeMemory = std::unique_ptr<uint8_t[], TLargeMemoryFree>;

// Null when there is not enough memory. The contents are not initialised.
TLargeMemory AllocateLargeMemory(size_t Bytes);
