#include "core/platform/large_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

void TLargeMemoryFree::operator()(uint8_t* Memory) const { std::free(Memory); }

TLargeMemory AllocateLargeMemory(size_t Bytes) {
  if (Bytes == 0) return nullptr;
  const size_t rounded = (Bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (rounded < Bytes) return nullptr;
  auto* memory = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, rounded));
  if (!memory) return nullptr;
  // Advice only: without transparent huge pages the memory works the same, only slower.
  ::madvise(memory, rounded, MADV_HUGEPAGE);
  return TLargeMemory(memory);
}
