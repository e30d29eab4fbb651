#include "scan_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/platform/codepage.h"
#include "tests/support/memory_storage.h"
#include "tests/support/wab_writer.h"

TBytes MakeTestWab(int Count, int Seed) {
  TWabFixtureFile file;
  for (int i = 0; i < Count; ++i) {
    TWabFixtureRecord r;
    const std::string n = std::to_string(Seed) + "-" + std::to_string(i);
    r.Properties.push_back(WabText16(0x3001, Utf8ToWide("Contact " + n)));
    r.Properties.push_back(WabText16(0x3003, Utf8ToWide("c" + n + "@example.org")));
    file.Records.push_back(std::move(r));
  }
  TBytes f = BuildWabFile(file);
  // Unused areas hold filler, as files written by a program do (so no tool stores them as
  // holes); no reader looks at them.
  std::fill(f.begin() + 120, f.begin() + 2212, 0x5A);
  std::fill(f.begin() + 2212 + 8 * Count, f.begin() + WabFirstRecordOffset(file), 0x5A);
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
  if (!MakeSparseFile(fPath, Size)) throw std::runtime_error("cannot make " + fPath);
}

void TImageBuilder::Put(int64_t Offset, const TBytes& Bytes) {
  if (!WriteFileAt(fPath, Offset, Bytes.data(), Bytes.size())) throw std::runtime_error("cannot write " + fPath);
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
  if (!Bytes.empty()) std::fwrite(Bytes.data(), 1, Bytes.size(), f);
  std::fclose(f);
}

bool FilesEqual(const std::string& A, const std::string& B) {
  return RunShell("cmp -s '" + A + "' '" + B + "'") == 0;
}

namespace {

// The scratch folder of the process now running: a test never reads an image or an export that
// another process is writing at the same path. A forked child gets a folder of its own.
class TProcessScratch {
 public:
  ~TProcessScratch() {
    std::error_code ec;
    if (fPid == ::getpid()) std::filesystem::remove_all(fDir, ec);
  }
  const std::string& Dir() {
    if (fPid != ::getpid()) {
      fPid = ::getpid();
      fDir = std::string(RL_TEST_TMP) + "/sigsearch." + std::to_string(fPid);
      std::filesystem::remove_all(fDir);
      std::filesystem::create_directories(fDir);
    }
    return fDir;
  }

 private:
  pid_t fPid = -1;
  std::string fDir;
};

}  // namespace

std::string TempPath(const std::string& Name) {
  static TProcessScratch scratch;
  return scratch.Dir() + "/" + Name;
}

int RunShell(const std::string& Command) {
  const int rc = std::system(Command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
