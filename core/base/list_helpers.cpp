#include "core/base/list_helpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

void PackList(TList& List) {
  List.erase(std::remove(List.begin(), List.end(), nullptr), List.end());
  List.shrink_to_fit();
}

void ReleaseListItems(TList& List, TReleaseProc Release) {
  for (void*& slot : List) {
    if (Release) Release(&slot);
    slot = nullptr;
  }
  PackList(List);
}

void FreeListAndItems(TList*& List, TReleaseProc Release) {
  if (!List) return;
  ReleaseListItems(*List, Release);
  delete List;
  List = nullptr;
}

void ReleaseUnmarked(TList* List, const TList* Marks, TReleaseProc Release) {
  if (!List || !Marks || List->size() != Marks->size()) return;
  for (size_t i = 0; i < List->size(); ++i) {
    if ((*Marks)[i] != nullptr) continue;
    if (Release) Release(&(*List)[i]);
    (*List)[i] = nullptr;
  }
  PackList(*List);
}

void FreeMemAndNil(void** Slot) {
  std::free(*Slot);
  *Slot = nullptr;
}

void FreeRecordAndNil(void** Slot) {
  auto* rec = static_cast<TDataBlock*>(*Slot);
  if (rec) std::free(rec->Data);
  std::free(rec);
  *Slot = nullptr;
}

int ComparePointers(const void* A, const void* B) {
  std::less<const void*> less;
  if (less(A, B)) return -1;
  if (less(B, A)) return 1;
  return 0;
}

int CompareBlocks(const void* A, int64_t LengthA, const void* B, int64_t LengthB) {
  if (!A || !B || LengthA <= 0 || LengthB <= 0 || (A == B && LengthA == LengthB)) return 0;
  const auto* a = static_cast<const uint8_t*>(A);
  const auto* b = static_cast<const uint8_t*>(B);
  int64_t n = std::min(LengthA, LengthB);
  for (int64_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  if (LengthA == LengthB) return 0;
  return LengthA < LengthB ? -1 : 1;
}

bool FindInSortedList(const TList& List, const void* Item, const TListComparer& Compare, int32_t& Index) {
  int64_t lo = 0, hi = static_cast<int64_t>(List.size()) - 1;
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    int c = Compare(List[static_cast<size_t>(mid)], Item);
    if (c == 0) {
      Index = static_cast<int32_t>(mid);
      return true;
    }
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  Index = static_cast<int32_t>(lo);
  return false;
}
