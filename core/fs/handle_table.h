// The tables in which readers keep what their handles stand for. A reader owns every open
// file and every open listing in one of these, looks each handle up before use, and frees what
// nobody closed when it goes: a stale, foreign or made-up handle is refused, never followed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "core/fs/filesystem.h"

// Open files by handle. A file handle is a number, unique in the process and never given out
// twice, so a stale handle can never come to name another file (as a reused address could).
template <class TFile>
class TOpenFiles {
 public:
  THandle Add(std::unique_ptr<TFile> File) {
    const THandle h = NextFileHandle();
    fFiles.emplace(h, std::move(File));
    return h;
  }
  // nullptr for a handle this table does not hold.
  TFile* Find(THandle H) const {
    if (IsNoHandle(H)) return nullptr;
    auto it = fFiles.find(H);
    return it != fFiles.end() ? it->second.get() : nullptr;
  }
  // Frees the file and sets H to 0; false for a handle this table does not hold.
  bool Close(THandle& H) {
    if (IsNoHandle(H) || fFiles.erase(H) == 0) return false;
    H = 0;
    return true;
  }
  size_t Count() const { return fFiles.size(); }

 private:
  static THandle NextFileHandle() {
    // Starts well above the no-handle values 0, -1 and 18.
    static std::atomic<THandle> next{0x10000};
    return next.fetch_add(1, std::memory_order_relaxed);
  }
  std::unordered_map<THandle, std::unique_ptr<TFile>> fFiles;
};

// Open listings. A find handle is the address of its record, whose first member is the
// TFindHandleRecord naming the reader (FindHandleOwner reads it); the table knows which
// addresses are live, so a closed listing's handle is refused instead of freed twice.
template <class TRecord>
class TOpenFinds {
 public:
  THandle Add(std::unique_ptr<TRecord> Record) {
    const THandle h = reinterpret_cast<THandle>(Record.get());
    fFinds.emplace(h, std::move(Record));
    return h;
  }
  TRecord* Find(THandle H) const {
    if (IsNoHandle(H)) return nullptr;
    auto it = fFinds.find(H);
    return it != fFinds.end() ? it->second.get() : nullptr;
  }
  bool Close(THandle H) { return !IsNoHandle(H) && fFinds.erase(H) != 0; }
  size_t Count() const { return fFinds.size(); }

 private:
  std::unordered_map<THandle, std::unique_ptr<TRecord>> fFinds;
};
