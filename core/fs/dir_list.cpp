/*
 * Keeps a list of file records, some copied and owned by the list, others only pointed to, and
 * sorts, steps through and prunes them. Removal frees just the owned copies, while a pointed-to
 * record is merely forgotten. Batch deletion takes two steps: the caller clears slots in a
 * snapshot of the pointers, then a second call matches slots to items by position, so the list
 * must keep its order in between. Sorting applies a fixed lead rank, an optional folder rule and
 * then the keys in turn.
 */
#include "core/fs/dir_list.h"

#include <algorithm>
#include <cstring>

#include "core/base/paths.h"
#include "core/base/shellinfo.h"
#include "core/platform/nls.h"

namespace {

constexpr uint8_t kKeyFoldersFirst = 1;
constexpr uint8_t kKeyCaseSensitive = 2;
constexpr uint8_t kKeyReverse = 14;

bool SameTime(const FILETIME& A, const FILETIME& B) {
  return A.dwLowDateTime == B.dwLowDateTime && A.dwHighDateTime == B.dwHighDateTime;
}

// The high half must be shifted above the low one for times to compare correctly: high 1, low 0
// gives 4294967296, later than high 0 with the largest low half.
uint64_t TimeValue(const FILETIME& T) { return (static_cast<uint64_t>(T.dwHighDateTime) << 32) | T.dwLowDateTime; }

template <class T>
int Order(const T& A, const T& B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

// Rank of the entries that lead every sorted listing: "..", then "Recovered files", then the
// lost entries, then everything else.
int LeadRank(const TNTFS_FIND_DATA& F) {
  const std::u16string name = FindDataName(F);
  if (name == u"..") return 0;
  if (F.MFT_Reference == -2) return 1;
  // An all-ones Node_Index is required in either case; the name "Unknown files" alone does not
  // make an entry a lost one.
  if (F.Node_Index == 0xFFFFFFFFu && (F.MFT_Parent_Reference == -1 || SameTextW(name, u"Unknown files"))) return 2;
  return 3;
}

int CompareNames(const std::u16string& A, const std::u16string& B, bool CaseSensitive) {
  // Case-sensitive order goes by UTF-16 code unit, so "B" (0x42) comes before "a" (0x61).
  if (CaseSensitive) return Order(A, B);
  int c = CompareTextW(A, B);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareByKey(uint8_t Key, const TNTFS_FIND_DATA& P, const TNTFS_FIND_DATA& Q, bool CaseSensitive) {
  switch (Key) {
    // The operands are swapped to put the largest size first; after this key, key 6 can no longer
    // decide anything, since only equal sizes reach it.
    case 3: return Order(Q.FileSize, P.FileSize);
    case 4: return CompareNames(FindDataName(P), FindDataName(Q), CaseSensitive);
    case 5: return CompareNames(ExtractFileExtW(FindDataName(P)), ExtractFileExtW(FindDataName(Q)), CaseSensitive);
    case 6: return Order(P.FileSize, Q.FileSize);
    case 7: return Order(TimeValue(P.ftCreationTime), TimeValue(Q.ftCreationTime));
    case 8: return Order(TimeValue(P.ftLastWriteTime), TimeValue(Q.ftLastWriteTime));
    case 9: return Order(TimeValue(P.ftLastAccessTime), TimeValue(Q.ftLastAccessTime));
    case 10: return Order(P.Damage, Q.Damage);
    case 11: return Order(P.MFT_Reference, Q.MFT_Reference);
    case 12: return Order(P.MFT_Parent_Reference, Q.MFT_Parent_Reference);
    case 13: return CompareNames(GetShellTypeName(FindDataName(P)), GetShellTypeName(FindDataName(Q)), false);
    // Keys 1, 2 and 14 are switches that Sort reads beforehand; here they count as a tie, as does
    // an unknown key, and the next key decides.
    default: return 0;
  }
}

}  // namespace

// The whole name buffer is compared, including what lies behind the terminator, and the icon
// indexes count too, so a record whose icon index changed no longer equals an earlier copy.
bool SameFindData(const TNTFS_FIND_DATA& A, const TNTFS_FIND_DATA& B) {
  return A.dwFileAttributes == B.dwFileAttributes && SameTime(A.ftCreationTime, B.ftCreationTime) &&
         SameTime(A.ftLastAccessTime, B.ftLastAccessTime) && SameTime(A.ftLastWriteTime, B.ftLastWriteTime) &&
         A.FileSize == B.FileSize && std::memcmp(A.wFileName, B.wFileName, sizeof A.wFileName) == 0 &&
         A.MFT_Reference == B.MFT_Reference && A.MFT_Parent_Reference == B.MFT_Parent_Reference &&
         A.Storage == B.Storage && A.FileSystem == B.FileSystem && A.Damage == B.Damage &&
         A.Pointer_to_node == B.Pointer_to_node && A.Pointer_to_Node_Owner == B.Pointer_to_Node_Owner &&
         A.Node_Index == B.Node_Index && A.SysIconIndex == B.SysIconIndex &&
         A.ThumbNailIconIndex == B.ThumbNailIconIndex && A.TagItemIndex == B.TagItemIndex;
}

TDirListEx::~TDirListEx() { Clear(); }

void TDirListEx::Release(TItem& Item) {
  Item.Owned.reset();
  Item.Record = nullptr;
}

int32_t TDirListEx::Add(const TNTFS_FIND_DATA& FD) {
  auto copy = std::make_unique<TNTFS_FIND_DATA>(FD);
  // The pointer is taken before the move empties copy. It stays valid when FList grows or is
  // sorted, because the record itself lives on the heap.
  TNTFS_FIND_DATA* record = copy.get();
  FList.push_back({record, std::move(copy)});
  return GetCount() - 1;
}

int32_t TDirListEx::AddParented(TNTFS_FIND_DATA* FD) {
  FList.push_back({FD, nullptr});
  return GetCount() - 1;
}

TNTFS_FIND_DATA* TDirListEx::Get(int32_t Idx) const {
  return CheckItem(Idx) ? FList[static_cast<size_t>(Idx)].Record : nullptr;
}

void TDirListEx::Clear() {
  for (TItem& item : FList) Release(item);
  FList.clear();
}

void TDirListEx::DeleteItem(int32_t Idx) {
  if (!CheckItem(Idx)) return;
  Release(FList[static_cast<size_t>(Idx)]);
  FList.erase(FList.begin() + Idx);
}

void TDirListEx::CutFrom(int32_t Idx) {
  if (!CheckItem(Idx)) return;
  for (size_t i = static_cast<size_t>(Idx); i < FList.size(); ++i) Release(FList[i]);
  FList.resize(static_cast<size_t>(Idx));
}

std::unique_ptr<std::vector<TNTFS_FIND_DATA*>> TDirListEx::BeginBatchDelete() const {
  auto copy = std::make_unique<std::vector<TNTFS_FIND_DATA*>>();
  copy->reserve(FList.size());
  for (const TItem& item : FList) copy->push_back(item.Record);
  return copy;
}

void TDirListEx::EndBatchDelete(std::unique_ptr<std::vector<TNTFS_FIND_DATA*>>& Selected) {
  if (Selected) {
    const size_t n = std::min(Selected->size(), FList.size());
    std::vector<TItem> kept;
    kept.reserve(FList.size());
    for (size_t i = 0; i < FList.size(); ++i) {
      // Slots at or beyond n have no mark, so items appended since the snapshot are kept. One pass
      // moves the survivors in order, instead of shifting the tail for each deletion.
      if (i < n && (*Selected)[i] == nullptr)
        Release(FList[i]);
      else
        kept.push_back(std::move(FList[i]));
    }
    FList.swap(kept);
  }
  Selected.reset();
}

TNTFS_FIND_DATA* TDirListEx::GetPrevOrNextFile(const TNTFS_FIND_DATA& F, int32_t Position) const {
  for (size_t i = 0; i < FList.size(); ++i) {
    // The first equal record wins if there are duplicates.
    if (!SameFindData(*FList[i].Record, F)) continue;
    // Signed 64-bit arithmetic lets the target go below zero: a match at index 0 with Position -1
    // gives -1 and so nullptr.
    const int64_t target = static_cast<int64_t>(i) + Position;
    if (target < 0 || target >= static_cast<int64_t>(FList.size())) return nullptr;
    return FList[static_cast<size_t>(target)].Record;
  }
  return nullptr;
}

void TDirListEx::Sort(const std::vector<uint8_t>& Keys) {
  std::vector<uint8_t> keys;
  auto addKey = [&](uint8_t k) {
    // Zeros and repeats are dropped and the list stops at twelve keys. The caller's keys go in
    // first and so outrank the defaults: {3, 14} becomes 3, 14, 1, 4, 6, 7.
    if (k != 0 && keys.size() < 12 && std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  };
  for (uint8_t k : Keys) addKey(k);
  for (uint8_t k : {uint8_t{1}, uint8_t{4}, uint8_t{6}, uint8_t{7}}) addKey(k);
  auto has = [&](uint8_t k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  const bool foldersFirst = has(kKeyFoldersFirst);
  const bool caseSensitive = has(kKeyCaseSensitive);
  const bool reverse = has(kKeyReverse);

  // A strict weak order: every rule either decides both ways alike or passes on.
  auto less = [&](const TItem& A, const TItem& B) {
    const TNTFS_FIND_DATA& p = *A.Record;
    const TNTFS_FIND_DATA& q = *B.Record;
    const int rp = LeadRank(p), rq = LeadRank(q);
    if (rp != rq) return rp < rq;
    if (foldersFirst) {
      const bool fp = (p.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool fq = (q.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (fp != fq) return fp;
    }
    for (uint8_t k : keys) {
      int d = CompareByKey(k, p, q, caseSensitive);
      // Reversal affects only the keys; lead rank and folders-first were settled above. With keys
      // 3 and 14, sizes 10 and 20 compare as 1, which reversal turns into "10 comes first".
      if (d != 0) return reverse ? d > 0 : d < 0;
    }
    return false;
  };
  // std::sort is not stable, so records that tie on every rule may change their relative order.
  std::sort(FList.begin(), FList.end(), less);
}
