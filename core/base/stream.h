// The project's stream interface: every parser reads through it. Positions, sizes and counts
// are 64-bit; a failed seek answers -1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TSeekOrigin : int32_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to Count bytes at the current position; answers how many were read (0 at the end
  // or on failure, never negative).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes up to Count bytes; answers how many were written. Read-only streams answer 0.
  virtual int64_t Write(const void* Buffer, int64_t Count);
  // Moves the position; answers the new position, or -1 when the target is invalid
  // (the position then stays where it was).
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t GetSize();
  // Streams that cannot change their size answer false.
  virtual bool SetSize(int64_t NewSize);

  int64_t GetPosition() { return Seek(0, soCurrent); }
  bool SetPosition(int64_t Pos) { return Seek(Pos, soBeginning) == Pos; }
  // The full count or false.
  bool ReadBuffer(void* Buffer, int64_t Count);
  bool WriteBuffer(const void* Buffer, int64_t Count);
};

// A growable stream in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> Bytes) : fData(std::move(Bytes)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(fData.size()); }
  bool SetSize(int64_t NewSize) override;

  const std::vector<uint8_t>& Bytes() const { return fData; }
  std::vector<uint8_t>& Bytes() { return fData; }
  const uint8_t* Memory() const { return fData.data(); }
  void Clear() { fData.clear(); fPos = 0; }

 private:
  std::vector<uint8_t> fData;
  int64_t fPos = 0;
};

// A stream over a host file. Open only reads; CreateNew makes a new file and refuses one that
// exists already (nothing is ever replaced or truncated). A failed open or transfer leaves its
// reason as the thread's last error (and errno).
class TFileStream : public TStream {
 public:
  ~TFileStream() override;
  static std::unique_ptr<TFileStream> Open(const std::string& Path);
  static std::unique_ptr<TFileStream> CreateNew(const std::string& Path);
  // Takes over an open descriptor.
  static std::unique_ptr<TFileStream> FromDescriptor(int Fd, bool Writable);

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;
  bool SetSize(int64_t NewSize) override;
  // Flushes written data to the device; false when that failed.
  bool Sync();
  // Closes the descriptor; false when closing reported an error (a lost write).
  bool Close();
  int Descriptor() const { return fFd; }

 private:
  TFileStream(int Fd, bool Writable) : fFd(Fd), fWritable(Writable) {}
  int fFd = -1;
  bool fWritable = false;
  int64_t fPos = 0;
};
