#include "core/engine/power_search.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base/limited_stream.h"
#include "core/base/log.h"
#include "core/fs/filesystem.h"
#include "core/fs/raw_disk_stream.h"
#include "core/platform/decimal_text.h"
#include "core/storage/storage.h"
#include "formats/vcard_detector.h"

int32_t PowerSearchSectorSize = 512;

namespace {

struct TRegistry {
  std::vector<TPowerSearchFileInfo> Registered;
  std::vector<TPowerSearchFileInfo> Enabled;
};

TRegistry& Registry() {
  static TRegistry r;
  return r;
}

constexpr int64_t kContentTestBudget = 20971520;

}  // namespace

void SetPwsExtension(TPWS_Extension& Ext, std::string_view Text) {
  Ext.fill(0);
  std::memcpy(Ext.data(), Text.data(), std::min(Text.size(), Ext.size() - 1));
}

std::string PwsExtensionText(const TPWS_Extension& Ext) {
  return std::string(Ext.data(), strnlen(Ext.data(), Ext.size()));
}

bool RegisterPowerSearchFile(const TPowerSearchFileInfo& Info) {
  auto& r = Registry();
  if (static_cast<int32_t>(r.Registered.size()) >= kMaxPowerSearchFiles) return false;
  r.Registered.push_back(Info);
  r.Registered.back().Enabled = true;
  return true;
}

int32_t RegisteredPowerSearchFilesCount() { return static_cast<int32_t>(Registry().Registered.size()); }

int32_t BuildEnabledPowerSearchFiles() {
  auto& r = Registry();
  r.Enabled.clear();
  for (const auto& t : r.Registered)
    if (t.Enabled) r.Enabled.push_back(t);
  return static_cast<int32_t>(r.Enabled.size());
}

bool GetPowerSearchFile(int32_t Index, TPowerSearchFileInfo& Info) {
  const auto& e = Registry().Enabled;
  if (Index < 0 || Index >= static_cast<int32_t>(e.size())) return false;
  Info = e[static_cast<size_t>(Index)];
  return true;
}

std::string GetFileTypeByContent(TStream& Stream, bool HeaderOnly) {
  RegisterAddressBookFileTypes();
  PowerSearchSectorSize = 512;
  const int64_t size = std::max<int64_t>(Stream.GetSize(), 0);
  const int64_t n = std::clamp<int64_t>(size - size % 512 + 512, 512, 2048);

  TLimitedStream limited(&Stream, kContentTestBudget);
  std::vector<uint8_t> buff(static_cast<size_t>(n + 2), 0);
  const int64_t got = Stream.Read(buff.data(), n + 2);
  (void)got;  // the part not filled stays zero

  auto ask = [&](const TPowerSearchFileInfo& t) {
    TPWS_Data d;
    d.pBuff = buff.data();
    d.buffSize = static_cast<int32_t>(n);
    d.Stream = &limited;
    if (!t.CheckHeaderProc(d)) return std::string();
    return PwsExtensionText(d.Output_Ext);
  };
  const auto& types = Registry().Registered;
  for (const auto& t : types) {
    if (t.CheckHeaderProc == nullptr || (t.MultiTheard != ps_mthNoneStream && t.MultiTheard != ps_mthSizeStream))
      continue;
    std::string ext = ask(t);
    if (!ext.empty()) return ext;
  }
  if (HeaderOnly) return {};
  for (const auto& t : types) {
    if (t.CheckHeaderProc == nullptr || t.MultiTheard == ps_mthNoneStream || t.MultiTheard == ps_mthSizeStream)
      continue;
    limited.Reset();
    std::string ext = ask(t);
    if (!ext.empty()) return ext;
  }
  return {};
}

int32_t FindSignatureInStream(TStream& Stream, int32_t Start, int32_t Stop, int32_t SubSize, const void* SubMem) {
  try {
    if (SubSize <= 0 || SubMem == nullptr) return -1;
    // The read-ahead window holds the sectors after a candidate most of the time; a miss there
    // is no answer, so the stream is asked then.
    if (auto* raw = dynamic_cast<TRawDiskStream*>(&Stream); raw != nullptr && raw->fStorage != nullptr) {
      // The window is searched from the sector that holds Start: a search far into a run of
      // cards then never copies the whole run out of the window for each card.
      const int32_t S = raw->fRawDisk_sector_size;
      const int32_t skip = S > 0 && Start > 0 ? Start / S : 0;
      const int32_t base = skip * S;
      const int32_t hit = raw->fStorage->FindSignature(raw->fFirstSector + skip, Start - base, Stop - base, SubMem, SubSize);
      if (hit >= 0) return hit + base;
    }
    const std::string_view pattern(static_cast<const char*>(SubMem), static_cast<size_t>(SubSize));
    return static_cast<int32_t>(FindSignatureThroughStream(Stream, Start, Stop, pattern));
  } catch (const std::exception&) {
    LogText(u"FindSignature Exception");
    return -1;
  }
}

TPowerSearchManager::~TPowerSearchManager() = default;

void TPowerSearchManager::InitTypeFiles() {
  if (fSrcFS != nullptr && fSrcFS->Storage != nullptr) {
    TNTFS_FIND_DATA first;
    first.MFT_Reference = 0;
    bs = std::make_unique<TRawDiskStream>(fSrcFS, first, rmSolid);
  }
  RegisterAddressBookFileTypes();
  BuildEnabledPowerSearchFiles();
  for (auto& t : Registry().Enabled) {
    t.Timer = 0;
    if (t.InitProc != nullptr) t.InitProc();
  }
  fTypesStarted = true;
}

void TPowerSearchManager::FreeTypeFiles() {
  if (fTypesStarted) {
    fTypesStarted = false;
    for (auto& t : Registry().Enabled)
      if (t.FreeProc != nullptr) t.FreeProc();
  }
  bs.reset();
}

bool TPowerSearchManager::DetectFile(const uint8_t* pBuff, int32_t BuffSize, TStream* Stream, TExInfo& ExInfo,
                                     bool StreamBasedFile_OccupiesSector) {
  ExInfo.FileSize = 0;
  ExInfo.IsStreamBasedFile = false;
  for (const auto& t : Registry().Enabled) {
    if (t.CheckHeaderProc == nullptr || (StreamBasedFile_OccupiesSector && t.IsStreamBasedFile)) continue;
    TPWS_Data d;
    d.pBuff = pBuff;
    d.buffSize = BuffSize;
    d.Stream = Stream;
    if (!t.CheckHeaderProc(d)) continue;
    ExInfo.Extension = d.Output_Ext;
    ExInfo.IsStreamBasedFile = t.IsStreamBasedFile;
    if (d.Output_size == -1 && t.TraceFileLengthProc != nullptr) t.TraceFileLengthProc(d);
    int64_t size = d.Output_size;
    if (size == -1) {
      size = t.DefaultFileSize;
    } else {
      const int64_t upper = t.MaxTracedFileSize > 0 ? t.MaxTracedFileSize : t.MaxFileSize;
      size = std::max(std::min(size, upper), t.MinFileSize);
    }
    ExInfo.FileSize = size;
    return true;
  }
  return false;
}

bool TPowerSearchManager::DetectFileEx(const uint8_t* pBuff, int32_t BuffSize, int64_t FirstSector, TExInfo& ExInfo,
                                       bool StreamBasedFile_OccupiesSector) {
  if (bs) bs->Reset(FirstSector);
  return DetectFile(pBuff, BuffSize, bs.get(), ExInfo, StreamBasedFile_OccupiesSector);
}

void TPowerSearchManager::FindBrainDeadFileType() {
  for (const auto& t : Registry().Enabled) {
    char line[64];
    std::snprintf(line, sizeof line, "%.5s   %5.5lld", PwsExtensionText(t.Extension).c_str(),
                  static_cast<long long>(t.Timer / 1866666));
    LogText(std::u16string(line, line + strlen(line)));
  }
  LogText(u"Total PSTIME: " + DecimalW(TotalTime / 1866666));
}
