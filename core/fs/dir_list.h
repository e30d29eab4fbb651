// A list of directory-entry records: listings and found files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/types.h"

class TDirListEx {
 public:
  TDirListEx() = default;
  ~TDirListEx();
  TDirListEx(const TDirListEx&) = delete;
  TDirListEx& operator=(const TDirListEx&) = delete;

  // Appends a copy of FD; the list owns it.
  int32_t Add(const TNTFS_FIND_DATA& FD);
  // Appends FD itself; the record stays the caller's and the list never frees it.
  int32_t AddParented(TNTFS_FIND_DATA* FD);
  // nullptr outside 0..Count-1.
  TNTFS_FIND_DATA* Get(int32_t Idx) const;
  int32_t GetCount() const { return static_cast<int32_t>(FList.size()); }
  int32_t Count() const { return GetCount(); }
  bool CheckItem(int32_t Idx) const { return Idx >= 0 && Idx < GetCount(); }

  // These remove records and free the ones the list owns.
  void Clear();
  void DeleteItem(int32_t Idx);  // -1 or any index outside the list does nothing
  void CutFrom(int32_t Idx);

  // A copy of the record pointers; set a slot to nullptr to mark its record, then
  // EndBatchDelete removes every marked record and frees Selected.
  std::unique_ptr<std::vector<TNTFS_FIND_DATA*>> BeginBatchDelete() const;
  void EndBatchDelete(std::unique_ptr<std::vector<TNTFS_FIND_DATA*>>& Selected);

  // The record Position places away from the one equal to F; nullptr when none is in range.
  TNTFS_FIND_DATA* GetPrevOrNextFile(const TNTFS_FIND_DATA& F, int32_t Position) const;

  // Multi-key sort. Key bytes: 1 folders first, 2 names case-sensitive, 3 size largest first,
  // 4 name, 5 extension, 6 size smallest first, 7 creation, 8 last write, 9 last access,
  // 10 damage, 11 own reference, 12 parent reference, 13 shell type name, 14 reverse the keys' order. 1, 4, 6
  // and 7 are always added. ".." first, then "Recovered files", then lost entries.
  void Sort(const std::vector<uint8_t>& Keys);

 private:
  // Record is the entry; Owned holds it when the list made its own copy (Add), and is empty
  // for entries that belong to a tree (AddParented).
  struct TItem {
    TNTFS_FIND_DATA* Record;
    std::unique_ptr<TNTFS_FIND_DATA> Owned;
  };
  static void Release(TItem& Item);
  std::vector<TItem> FList;
};

// Field-by-field equality of two records.
bool SameFindData(const TNTFS_FIND_DATA& A, const TNTFS_FIND_DATA& B);
