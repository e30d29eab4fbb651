#include "scan_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

void Put32(TBytes& b, size_t at, int64_t v) {
  if (b.size() < at + 4) b.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// One property of UTF-16 text, zero-terminated.
void PutText(TBytes& Block, uint32_t Tag, const std::string& Text) {
  const size_t at = Block.size();
  const int64_t len = 2 * static_cast<int64_t>(Text.size() + 1);
  Put32(Block, at, Tag);
  Put32(Block, at + 4, len);
  for (char c : Text) {
    Block.push_back(static_cast<uint8_t>(c));
    Block.push_back(0);
  }
  Block.push_back(0);
  Block.push_back(0);
}

}  // namespace

TBytes MakeTestWab(int Count, int Seed) {
  static const uint8_t sig[16] = {0x9C, 0xCB, 0xCB, 0x8D, 0x13, 0x75, 0xD2, 0x11,
                                  0x91, 0x58, 0x00, 0xC0, 0x4F, 0x79, 0x56, 0xA4};
  // Unused areas hold filler, as files written by a program do (and so no tool stores them as
  // holes).
  TBytes f(176212, 0x5A);
  std::fill(f.begin(), f.begin() + 120, 0);
  std::memcpy(f.data(), sig, 16);
  Put32(f, 24, 4000);
  Put32(f, 28, 8 * Count);
  Put32(f, 32, 2212);
  Put32(f, 36, Count);
  for (int n = 1; n <= 5; ++n) {
    Put32(f, 24 + 16 * n, 34000);
    Put32(f, 32 + 16 * n, 6212 + (n - 1) * 34000);
  }
  for (int i = 0; i < Count; ++i) {
    const std::string name = "Contact " + std::to_string(Seed) + "-" + std::to_string(i);
    TBytes block;
    PutText(block, 0x3001001F, name);
    PutText(block, 0x3003001F, "c" + std::to_string(Seed) + "." + std::to_string(i) + "@example.org");
    const size_t at = f.size();
    Put32(f, 2212 + 8 * i, i + 1);
    Put32(f, 2216 + 8 * i, static_cast<int64_t>(at));
    Put32(f, at + 0, 1);
    Put32(f, at + 4, 1);
    Put32(f, at + 8, i + 1);
    Put32(f, at + 12, 2);
    Put32(f, at + 16, 32);
    Put32(f, at + 20, 8);
    Put32(f, at + 24, 8);
    Put32(f, at + 28, static_cast<int64_t>(block.size()));
    Put32(f, at + 32, 0x3001001F);
    Put32(f, at + 36, 0x3003001F);
    f.insert(f.end(), block.begin(), block.end());
  }
  return f;
}

std::string MakeTestCards(int Count, int Seed, const char* Eol) {
  std::string s;
  for (int i = 0; i < Count; ++i) {
    const std::string n = std::to_string(Seed) + "-" + std::to_string(i);
    s += std::string("BEGIN:VCARD") + Eol + "VERSION:2.1" + Eol + "N:Person;" + n + Eol + "FN:Person " + n + Eol +
         "EMAIL;INTERNET:p" + n + "@example.org" + Eol + "END:VCARD" + Eol;
  }
  return s;
}

TBytes ToBytes(const std::string& Text) { return TBytes(Text.begin(), Text.end()); }

TImageBuilder::TImageBuilder(std::string Path, int64_t Size) : fPath(std::move(Path)) {
  std::filesystem::remove(fPath);
  const int fd = ::open(fPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, Size) != 0) throw std::runtime_error("cannot make " + fPath);
  ::close(fd);
}

void TImageBuilder::Put(int64_t Offset, const TBytes& Bytes) {
  const int fd = ::open(fPath.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + fPath);
  const bool ok = ::pwrite(fd, Bytes.data(), Bytes.size(), Offset) == static_cast<ssize_t>(Bytes.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + fPath);
}

std::vector<int64_t> GrepOffsets(const std::string& File, const std::string& Pattern) {
  const std::string cmd = "LC_ALL=C grep -obUaP '" + Pattern + "' '" + File + "'";
  std::vector<int64_t> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  // Each match is printed as "offset:text"; text may hold any byte but a line feed.
  std::string line;
  int c;
  while ((c = std::fgetc(p)) != EOF) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    const size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0) out.push_back(std::stoll(line.substr(0, colon)));
    line.clear();
  }
  ::pclose(p);
  return out;
}

void WriteFile(const std::string& Path, const TBytes& Bytes) {
  std::filesystem::remove(Path);
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + Path);
  std::fwrite(Bytes.data(), 1, Bytes.size(), f);
  std::fclose(f);
}

bool FilesEqual(const std::string& A, const std::string& B) {
  return RunShell("cmp -s '" + A + "' '" + B + "'") == 0;
}

std::string TempPath(const std::string& Name) {
  const std::string dir = std::string(RL_TEST_TMP) + "/sigsearch";
  std::filesystem::create_directories(dir);
  return dir + "/" + Name;
}

int RunShell(const std::string& Command) {
  const int rc = std::system(Command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TImageStorage::TImageStorage(const std::string& Path, int32_t SectorSize) {
  if (!fDevice.Open(Path)) throw std::runtime_error("cannot open " + Path);
  SetGeometry(SectorSize, fDevice.Size() / SectorSize);
}

bool TImageStorage::ReadBlock(int64_t Sector, void* Buffer, int32_t Count) {
  if (FailFrom >= 0 && Sector + Count > FailFrom) return false;
  const int64_t bytes = static_cast<int64_t>(Count) * SectorSize();
  return fDevice.ReadAt(Sector * SectorSize(), Buffer, bytes) == bytes;
}
