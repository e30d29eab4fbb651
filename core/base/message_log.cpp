#include "core/base/message_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/platform/codepage.h"
#include "core/platform/device.h"
#include "core/platform/host_files.h"

namespace {

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 counted from 1899-12-30

char16_t* CopyText(const char16_t* text) {
  if (!text) return nullptr;
  size_t n = std::char_traits<char16_t>::length(text);
  auto* copy = new char16_t[n + 1];
  std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
  return copy;
}

// The locale's date and time text of a day count.
std::string DateTimeText(double days) {
  double seconds = std::floor((days - kUnixEpochDays) * 86400.0 + 0.5);
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&t, &parts);  // the count already holds local time
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, "%x %X", &parts);
  return std::string(buf, n);
}

}  // namespace

double NowAsDayCount() {
  auto now = std::chrono::system_clock::now();
  time_t t = std::chrono::system_clock::to_time_t(now);
  tm local{};
  localtime_r(&t, &local);
  double ms = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  double seconds = static_cast<double>(t) + static_cast<double>(local.tm_gmtoff) + ms / 1000.0;
  return kUnixEpochDays + seconds / 86400.0;
}

TLog::~TLog() { Clear(); }

void TLog::Add(uint8_t Status, const char16_t* Text) {
  auto* node = new TLogNode;
  node->Time = NowAsDayCount();
  node->ErrorStatus = Status;
  node->Text = CopyText(Text);
  std::lock_guard<std::mutex> lock(fLock);
  node->prev = LastNode;
  if (LastNode) LastNode->next = node;
  else FirstNode = node;
  LastNode = node;
  if (Visible(node, fDispLvl)) {
    if (!FirstWithLVL) FirstWithLVL = node;
    LastWithLVL = node;
    UsedNode = node;
    UsedNodeIndex = fNodeCount;
    ++fNodeCount;
  }
}

void TLog::Clear() {
  std::lock_guard<std::mutex> lock(fLock);
  TLogNode* n = FirstNode;
  while (n) {
    TLogNode* next = n->next;
    delete[] n->Text;
    delete n;
    n = next;
  }
  FirstNode = LastNode = FirstWithLVL = LastWithLVL = UsedNode = nullptr;
  fNodeCount = 0;
  UsedNodeIndex = -1;
}

TLogNode TLog::Get(int32_t Index) {
  std::lock_guard<std::mutex> lock(fLock);
  if (Index < 0 || Index >= fNodeCount) return TLogNode{};
  // Start from whichever known visible entry lies nearest.
  TLogNode* node = FirstWithLVL;
  int32_t at = 0;
  if (fNodeCount - 1 - Index < Index - at) {
    node = LastWithLVL;
    at = fNodeCount - 1;
  }
  if (UsedNode && UsedNodeIndex >= 0 && std::abs(UsedNodeIndex - Index) < std::abs(at - Index)) {
    node = UsedNode;
    at = UsedNodeIndex;
  }
  while (node && at < Index) {
    node = node->next;
    while (node && !Visible(node, fDispLvl)) node = node->next;
    ++at;
  }
  while (node && at > Index) {
    node = node->prev;
    while (node && !Visible(node, fDispLvl)) node = node->prev;
    --at;
  }
  if (!node) return TLogNode{};
  UsedNode = node;
  UsedNodeIndex = Index;
  return *node;
}

void TLog::SetDisplayLevel(uint8_t Level) {
  std::lock_guard<std::mutex> lock(fLock);
  fDispLvl = Level;
  fNodeCount = 0;
  FirstWithLVL = LastWithLVL = nullptr;
  for (TLogNode* n = FirstNode; n; n = n->next) {
    if (!Visible(n, Level)) continue;
    if (!FirstWithLVL) FirstWithLVL = n;
    LastWithLVL = n;
    ++fNodeCount;
  }
  UsedNode = FirstWithLVL;
  UsedNodeIndex = 0;
}

std::u16string TLog::GetAllAsText() {
  std::lock_guard<std::mutex> lock(fLock);
  std::u16string out;
  for (TLogNode* n = FirstNode; n; n = n->next) {
    if (n != FirstNode) out += u"\r\n";
    if (n->Text) out += n->Text;
  }
  return out;
}

bool TLog::SaveToFile(const std::string& FileName, bool WithDate) {
  std::string bytes;
  {
    std::lock_guard<std::mutex> lock(fLock);
    for (TLogNode* n = FirstNode; n; n = n->next) {
      if (WithDate) bytes += "<" + DateTimeText(n->Time) + "> ";
      if (n->Text) bytes += WideToCodePage(CP_ACP, n->Text);
      bytes += "\r\n";
    }
  }
  if (!MakeHostDirectories(HostFolderOf(FileName))) return false;
  int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = HostWriteAll(fd, bytes.data(), bytes.size());
  return ::close(fd) == 0 && ok;
}

int32_t TLog::NodeCount() {
  std::lock_guard<std::mutex> lock(fLock);
  return fNodeCount;
}

uint8_t TLog::DispLvl() {
  std::lock_guard<std::mutex> lock(fLock);
  return fDispLvl;
}
