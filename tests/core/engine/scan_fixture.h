// Test images for the signature search: address books placed at known sectors of a raw
// image, and the host tools that check what the search carved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

// A WAB file holding Count contacts in the usual layout; its length is where its last record
// ends.
TBytes MakeTestWab(int Count, int Seed);
// Count vCards written one after another.
std::string MakeTestCards(int Count, int Seed, const char* Eol = "\r\n");
TBytes ToBytes(const std::string& Text);

// A sparse image file of Size bytes with pieces written at byte offsets.
class TImageBuilder {
 public:
  TImageBuilder(std::string Path, int64_t Size);
  void Put(int64_t Offset, const TBytes& Bytes);
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
};

// Byte offsets where the pattern occurs in the file, as `grep -obUa` reports them; Pattern is
// a grep -P expression.
std::vector<int64_t> GrepOffsets(const std::string& File, const std::string& Pattern);
// Writes Bytes to Path (replacing it).
void WriteFile(const std::string& Path, const TBytes& Bytes);
// True when `cmp` finds the two files equal.
bool FilesEqual(const std::string& A, const std::string& B);
// A scratch path in a folder of this test process's own (CTest runs tests, and a person may run
// copies of one test, as processes at the same time), removed when the process ends.
std::string TempPath(const std::string& Name);
// Runs a shell command; answers its exit status.
int RunShell(const std::string& Command);

