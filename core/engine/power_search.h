// The registry of file types the signature search knows, and the detection of a type at the
// start of a sector. Filled once at start; used on the caller's thread, unlocked.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/stream.h"
#include "core/base/types.h"

#include "core/fs/raw_disk_stream.h"

// An extension without its dot, zero-filled.
using TPWS_Extension = std::array<char, 32>;
void SetPwsExtension(TPWS_Extension& Ext, std::string_view Text);
std::string PwsExtensionText(const TPWS_Extension& Ext);

// What the procedures of a type are given: the bytes at the start of the candidate and a
// stream whose position 0 is the candidate's first byte.
struct TPWS_Data {
  const uint8_t* pBuff = nullptr;
  int32_t buffSize = 0;
  TStream* Stream = nullptr;
  TPWS_Extension Output_Ext = {};
  int64_t Output_size = -1;  // -1: not determined
};

using TCheckHeaderProc = bool (*)(TPWS_Data& Data);
using TTraceLengthProc = bool (*)(TPWS_Data& Data);
using TPowerSearchProc = void (*)();

enum TMultiThread : int32_t {
  ps_mthBrainDeadStream = 0,
  ps_mthNoneStream = 1,
  ps_mthHeaderStream = 2,
  ps_mthSizeStream = 3,
  ps_mthAllStream = 4,
};

// One registered file type.
struct TPowerSearchFileInfo {
  bool IsStreamBasedFile = false;  // looked for only in sectors no known file occupies
  TPWS_Extension Extension = {};
  std::array<char, 128> description = {};
  std::array<char, 32> NamePrefix = {};
  std::string ExtensionsList;
  int64_t MinFileSize = 0;
  int64_t MaxFileSize = 0;
  int64_t DefaultFileSize = 0;  // size of a hit whose length no tracer determined
  int64_t FileSize = 0;
  bool Enabled = false;
  TCheckHeaderProc CheckHeaderProc = nullptr;
  TTraceLengthProc TraceFileLengthProc = nullptr;
  TPowerSearchProc InitProc = nullptr;
  TPowerSearchProc FreeProc = nullptr;
  TMultiThread MultiTheard = ps_mthBrainDeadStream;
  int64_t Timer = 0;
  // Largest traced size a hit keeps, when a type's tracer can join several pieces (each within
  // MaxFileSize) into one file; 0: MaxFileSize.
  int64_t MaxTracedFileSize = 0;
};

// The result of a detection.
struct TExInfo {
  bool IsStreamBasedFile = false;
  TPWS_Extension Extension = {};
  std::string ExtensionsList;
  int64_t FileSize = 0;
};

constexpr int32_t kMaxPowerSearchFiles = 100;

// Copies Info into the next slot and enables it; false when the registry is full.
bool RegisterPowerSearchFile(const TPowerSearchFileInfo& Info);
int32_t RegisteredPowerSearchFilesCount();
// Rebuilds the active list from the enabled types, in registration order; answers its count.
int32_t BuildEnabledPowerSearchFiles();
bool GetPowerSearchFile(int32_t Index, TPowerSearchFileInfo& Info);

// The sector size of the running scan (the size of the buffer handed to detection).
extern int32_t PowerSearchSectorSize;

// The address-book types, WAB first and then vCard. Registers them once; later calls do nothing.
void RegisterAddressBookFileTypes();

// The extension of the first type that recognises the data at Stream's current position, or
// the empty text. Length tracers are not called.
std::string GetFileTypeByContent(TStream& Stream, bool HeaderOnly);

// Offset, from Stream's position 0, of the first occurrence of SubMem lying wholly in
// [Start, Stop); -1 when there is none or on any failure.
int32_t FindSignatureInStream(TStream& Stream, int32_t Start, int32_t Stop, int32_t SubSize, const void* SubMem);

// Runs the active types over candidates. Types are asked in registration order; the first
// that accepts decides.
class TPowerSearchManager {
 public:
  explicit TPowerSearchManager(FileSystem* SrcFS) : fSrcFS(SrcFS) {}
  ~TPowerSearchManager();
  TPowerSearchManager(const TPowerSearchManager&) = delete;
  TPowerSearchManager& operator=(const TPowerSearchManager&) = delete;

  // Opens the stream over the scanned storage, builds the active list and starts each type.
  void InitTypeFiles();
  // Ends each type and closes the stream; once per InitTypeFiles.
  void FreeTypeFiles();
  // Closes the stream (every way out of a search).
  void ReleaseStream() { bs.reset(); }

  // Exceptions of a type's procedures reach the caller.
  bool DetectFile(const uint8_t* pBuff, int32_t BuffSize, TStream* Stream, TExInfo& ExInfo,
                  bool StreamBasedFile_OccupiesSector);
  // The same, with the candidate read from FirstSector of the scanned storage.
  bool DetectFileEx(const uint8_t* pBuff, int32_t BuffSize, int64_t FirstSector, TExInfo& ExInfo,
                    bool StreamBasedFile_OccupiesSector);
  void FindBrainDeadFileType();

 private:
  FileSystem* fSrcFS;
  std::unique_ptr<TRawDiskStream> bs;  // over the scanned storage while a search runs
  int64_t TotalTime = 0;
  bool fTypesStarted = false;
};
