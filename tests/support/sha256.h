// SHA-256 for the tests that compare what a reader returns with what an oracle tool printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class TSha256 {
 public:
  void Update(const void* Data, size_t Size);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string Hex();

 private:
  void Block(const uint8_t* B);
  uint32_t fH[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t fBuf[64] = {};
  size_t fFill = 0;
  uint64_t fBytes = 0;
};

std::string Sha256Hex(const std::vector<uint8_t>& Data);

}  // namespace test_support
