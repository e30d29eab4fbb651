// Helpers for plain pointer lists: releasing items, packing, address comparison and a binary
// search over a sorted list.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

using TList = std::vector<void*>;
// Receives the address of an item slot; frees what the slot holds and sets it to nullptr.
using TReleaseProc = void (*)(void** Slot);

// Calls Release on every slot (when given), sets every slot to nullptr, then PackList.
void ReleaseListItems(TList& List, TReleaseProc Release);
// When List is set: ReleaseListItems, frees the list and sets the variable to nullptr.
void FreeListAndItems(TList*& List, TReleaseProc Release);
// Releases every item whose slot in Marks is nullptr, then PackList; nothing when either list
// is missing or their lengths differ.
void ReleaseUnmarked(TList* List, const TList* Marks, TReleaseProc Release);
// Removes the nullptr items and trims the capacity to the count.
void PackList(TList& List);

// Release routines. FreeMemAndNil frees a malloc'ed block.
void FreeMemAndNil(void** Slot);
template <class T>
void FreeObjectAndNil(void** Slot) {
  delete static_cast<T*>(*Slot);
  *Slot = nullptr;
}
// A two-part record: a malloc'ed record whose second field is a malloc'ed block.
struct TDataBlock {
  int64_t Length = 0;
  void* Data = nullptr;
};
void FreeRecordAndNil(void** Slot);

// -1, 0 or 1 by the order of two addresses.
int ComparePointers(const void* A, const void* B);
// Byte by byte: the first difference decides (as a byte difference), else the shorter is
// smaller; 0 when either has no bytes or both are the same block.
int CompareBlocks(const void* A, int64_t LengthA, const void* B, int64_t LengthB);

// <0, 0 or >0 by the order of two items.
using TListComparer = std::function<int(const void* A, const void* B)>;
// Binary search of a list sorted by Compare: true and the index of an equal item, else false
// and the index where Item would be inserted.
bool FindInSortedList(const TList& List, const void* Item, const TListComparer& Compare, int32_t& Index);
