// An encrypted file presented, still encrypted, in the raw backup format of encrypted files:
// its $EFS metadata, then every data stream cut into 64 KiB blocks behind 512-byte block
// headers. A file saved so can be restored, and decrypted by its owner, on the system that made
// it. Nothing is decrypted here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/stream.h"

// One data stream of the file: its name (empty for the main data), its real size and a stream
// over its stored (encrypted) bytes.
struct TAdsStream {
  std::u16string Name;
  int64_t RealFileSize = 0;
  std::unique_ptr<TStream> Stream;
};
using TAdsStreams = std::vector<TAdsStream>;

class TEncryptedFileRaw : public TStream {
 public:
  // Takes the streams; the first min(size of $EFS, 65536) bytes of EfsStream are read at once.
  TEncryptedFileRaw(std::unique_ptr<TStream> EfsStream, TAdsStreams Ads);
  // One stream with an empty name.
  TEncryptedFileRaw(std::unique_ptr<TStream> EfsStream, std::unique_ptr<TStream> FileStream);

  int64_t Read(void* Buffer, int64_t Count) override;
  // Origin 2 counts back from the end; a target below 0 or beyond the size gives the size.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return fSize; }

  // Bytes one stream of Size bytes takes in blocks.
  static int64_t StreamRawSize(int64_t Size);

 private:
  struct TStream_0x80 {
    std::vector<uint8_t> NtfsHeader;
    int64_t RealSize = 0;
    int64_t Size = 0;  // name header plus blocks
    bool Named = false;
    TStream* Stream = nullptr;
  };
  void BuildRawHeaders();
  // Bytes of stream S's region from offset D on, at most Count; 0 when the input gives nothing.
  int64_t ReadRegion(const TStream_0x80& S, int64_t D, uint8_t* Out, int64_t Count);

  std::unique_ptr<TStream> fEfsStream;
  TAdsStreams fInputAdsStreams;
  std::vector<uint8_t> fHeader;
  std::vector<TStream_0x80> fStreams;
  int64_t fPos = 0;
  int64_t fSize = 0;
};
