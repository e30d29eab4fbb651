// Writing a raw image of a storage range into a new file.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/log.h"
#include "core/base/numbers.h"
#include "core/base/stream.h"
#include "core/platform/codepage.h"
#include "core/platform/device.h"
#include "core/platform/last_error.h"
#include "core/storage/storage.h"

namespace {

constexpr int64_t kImageChunkBytes = 8388608;

// A short name in Dest's folder that no file has: the image is written there and moved to Dest
// only when it is complete. Short, so that any name the folder allows for Dest still works.
std::string TemporaryName(const std::string& Folder) {
  static std::atomic<uint32_t> counter{0};
  return Folder + "/.image-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
}

// Whether writing Dest would touch the source behind the storage.
bool DestinationOnSource(const std::string& SourcePath, const std::string& Dest, const std::string& Folder) {
  if (SourcePath.empty()) return false;
  THostFileInfo source;
  if (!GetHostFileInfo(SourcePath, source, true) || !source.Exists) return false;
  THostFileInfo dest;
  if (GetHostFileInfo(Dest, dest, true) && dest.Exists && dest.Dev == source.Dev && dest.Ino == source.Ino) return true;
  if (source.IsBlockDevice) {
    // The folder may not exist yet: the nearest folder that does tells where it would be made.
    std::string at = Folder;
    THostFileInfo folder;
    while (GetHostFileInfo(at, folder, true) && !folder.Exists) {
      const std::string parent = HostFolderOf(at);
      if (parent == at) break;
      at = parent;
    }
    if (folder.Exists && BlockDeviceWithin("/sys", source.RDev, folder.Dev)) return true;
  }
  return false;
}

}  // namespace

std::string TStorage::SourceHostPath() const { return WideToUtf8(DriveImageFileName); }

bool TStorage::CreateImage(const std::string& DestFileName, int64_t Start, int64_t RSize) {
  const std::u16string destText = Utf8ToWide(DestFileName);
  auto progress = [&](int32_t Percent, const std::u16string& Text) {
    return !fProgressProc || fProgressProc(Percent, Text.c_str());
  };
  bool opened = false;
  std::unique_ptr<TFileStream> file;
  std::string tempName;
  bool result = false;

  try {
    if (Start == -1) Start = 0;
    if (RSize == -1) RSize = fDevice_Size_In_Sect - Start;
    if (destText.size() < 3) {
      progress(-1, u"");
      return false;
    }
    if (Start < 0 || RSize <= 0 || fSector_Size <= 0 || Start > fDevice_Size_In_Sect - RSize) {
      SetLastError(ERROR_SECTOR_NOT_FOUND);
      LogEvent(lcGeneral, 26, ERROR_SECTOR_NOT_FOUND, erCritical, destText);
      progress(-1, u"");
      return false;
    }
    const int64_t ss = fSector_Size;

    const std::string folder = HostFolderOf(DestFileName);
    // Checked before any folder is made: nothing at all is written onto the source.
    if (DestinationOnSource(SourceHostPath(), DestFileName, folder)) {
      LogEvent(lcGeneral, 26, ERROR_ACCESS_DENIED, erCritical, destText);
      progress(-1, u"");
      return false;
    }
    if (!MakeHostDirectories(folder)) {
      LogEvent(lcGeneral, 0, 0, erNotify,
               GetLngString(26) + u" \"" + Utf8ToWide(folder) + u"\"\n\r" +
                   SysErrorMessage(static_cast<int32_t>(GetLastError())));
      progress(-1, u"");
      return false;
    }

    THostFileInfo existing;
    if (!GetHostFileInfo(DestFileName, existing, false) || existing.Exists) {
      // Images are only ever new files: nothing that exists is replaced, be it a file, a device,
      // a folder or a link.
      const uint32_t error = existing.Exists ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED;
      SetLastError(error);
      LogEvent(lcGeneral, 26, static_cast<int32_t>(error), erCritical, destText);
      progress(-1, u"");
      return false;
    }

    const int64_t needed = RSize <= INT64_MAX / ss ? RSize * ss : INT64_MAX;
    const int64_t free = HostFreeBytes(folder);
    if (free >= 0 && free < needed) {
      const std::u16string missing = SizeToStr(needed - free);
      const std::u16string folderText = Utf8ToWide(folder);
      LogEvent(lcGeneral, 22, 0, erCritical,
               FormatStr(GetLngString(21), {missing, folderText, destText}));
    }

    tempName = TemporaryName(folder);
    file = TFileStream::CreateNew(tempName);
    if (!file) {
      SetLastErrorFromErrno(errno);
      LogEvent(lcGeneral, 26, static_cast<int32_t>(GetLastError()), erCritical, destText);
      progress(-1, u"");
      return false;
    }

    const int64_t chunk = std::max<int64_t>(1, kImageChunkBytes / ss);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(chunk * ss)]);
    opened = Open(true, false, false);
    if (!opened) {
      LogEvent(lcGeneral, 26, static_cast<int32_t>(GetLastError()), erCritical, destText);
    } else {
      progress(0, destText);
      bool complete = true;
      std::vector<int64_t> unreadable;
      for (int64_t pos = Start; pos < Start + RSize;) {
        const int32_t n = static_cast<int32_t>(std::min(chunk, Start + RSize - pos));
        // The range is checked above. A failed chunk is read again sector by sector, once: on a
        // failing disk every further attempt at a bad sector costs time and wear.
        unreadable.clear();
        if (!ReadDirect(pos, buffer.get(), n, &unreadable)) {
          const uint32_t error = GetLastError();
          for (size_t i = 0; i < unreadable.size();) {
            size_t j = i + 1;
            while (j < unreadable.size() && unreadable[j] == unreadable[j - 1] + 1) ++j;
            LogEvent(lcStorage, 2, static_cast<int32_t>(error), erNotify,
                     FormatStr(u"Sectors %d to %d could not be read and are zeros in %s",
                               {unreadable[i], unreadable[j - 1], destText}));
            i = j;
          }
        }
        if (file->Write(buffer.get(), n * ss) != n * ss) {
          SetLastErrorFromErrno(errno ? errno : EIO);
          LogEvent(lcGeneral, 26, static_cast<int32_t>(GetLastError()), erCritical, destText);
          complete = false;
          break;
        }
        pos += n;
        const int32_t percent = static_cast<int32_t>(100 * (pos - Start) / RSize);
        if (!progress(percent, destText)) {
          LogEvent(lcGeneral, 0, 0, erNotify, GetLngString(102));
          complete = false;
          break;
        }
      }
      if (complete) {
        if (!file->Sync() || !file->Close()) {
          SetLastErrorFromErrno(errno ? errno : EIO);
          LogEvent(lcGeneral, 26, static_cast<int32_t>(GetLastError()), erCritical, destText);
        } else if (!RenameHostFile(tempName, DestFileName)) {
          LogEvent(lcGeneral, 26, static_cast<int32_t>(GetLastError()), erCritical, destText);
        } else {
          SyncHostFolder(folder);
          tempName.clear();
          result = true;
          progress(100, destText);
        }
      }
    }
  } catch (const std::exception& e) {
    LogEvent(lcGeneral, 29, 0, erCritical, Utf8ToWide(e.what()));
    LogEvent(lcGeneral, 26, static_cast<int32_t>(GetLastError()), erCritical, destText);
    result = false;
  }

  if (file) file->Close();
  if (!tempName.empty() && file) ::unlink(tempName.c_str());
  if (opened) Close(false);
  progress(-1, u"");
  return result;
}
