#include "core/base/fast_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace {

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// First entry whose key is not below Key.
int32_t LowerBound(const tFI_LeafNode* L, uint32_t Key) {
  int32_t lo = 0, hi = L->ElemCount;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (L->Values[mid].Index < Key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

}  // namespace

void* TFastIndex::TPool::Take() {
  if (Blocks.empty() || Next == PerBlock) {
    Blocks.push_back(std::unique_ptr<std::byte[]>(new std::byte[PerBlock * ItemSize]()));
    Next = 0;
  }
  return Blocks.back().get() + ItemSize * Next++;
}

TFastIndex::TFastIndex(const tFastIndex_Config& Config)
    : fRootSize(std::max<uint32_t>(Config[0], 1)),
      fRefCount(std::max<uint32_t>(Config[1], 2)),
      fLeafItemsCount(std::max<uint32_t>(Config[2], 1)),
      fGrowCount(std::max<uint32_t>(Config[3], 1)),
      fAllocateStep(std::max<uint32_t>(Config[4], 1)) {
  // Spans round up so that the children of a node always cover all of its keys.
  fRootSpan = FIndexHighValue / fRootSize + 1;
  fRootChildSpan = CeilDiv(fRootSpan, fRefCount);
  fRoot.assign(fRootSize + 1, nullptr);
  fNodes.ItemSize = sizeof(TNodeHeader) + sizeof(void*) * fRefCount;
  fNodes.PerBlock = std::max<size_t>(fAllocateStep / fNodes.ItemSize, 1);
  fLeaves.ItemSize = sizeof(tFI_LeafNode);
  fLeaves.PerBlock = std::max<size_t>(fAllocateStep / fLeaves.ItemSize, 1);
  fDataCount = std::max<size_t>(fAllocateStep / sizeof(void*), 1);
}

TFastIndex::~TFastIndex() {
  for (auto& block : fLeaves.Blocks) {
    size_t used = block.get() == fLeaves.Blocks.back().get() ? fLeaves.Next : fLeaves.PerBlock;
    for (size_t i = 0; i < used; ++i) std::free(reinterpret_cast<tFI_LeafNode*>(block.get() + i * fLeaves.ItemSize)->Values);
  }
}

TFastIndex::TNodeHeader* TFastIndex::NewNode(uint64_t FirstKey, uint64_t ChildSpan) {
  auto* n = static_cast<TNodeHeader*>(fNodes.Take());
  n->FirstKey = FirstKey;
  n->ChildSpan = ChildSpan;
  return n;
}

tFI_LeafNode* TFastIndex::FindLeaf(uint32_t Key, bool Create) {
  uint64_t slot = Key / fRootSpan;
  void*& rootRef = fRoot[slot];
  if (fRootSpan <= fLeafItemsCount) {
    if (!rootRef && Create) rootRef = fLeaves.Take();
    return static_cast<tFI_LeafNode*>(rootRef);
  }
  if (!rootRef) {
    if (!Create) return nullptr;
    rootRef = NewNode(slot * fRootSpan, fRootChildSpan);
  }
  auto* node = static_cast<TNodeHeader*>(rootRef);
  while (node->ChildSpan > fLeafItemsCount) {
    uint64_t idx = (Key - node->FirstKey) / node->ChildSpan;
    void*& child = Children(node)[idx];
    if (!child) {
      if (!Create) return nullptr;
      child = NewNode(idx * node->ChildSpan + node->FirstKey, CeilDiv(node->ChildSpan, fRefCount));
    }
    node = static_cast<TNodeHeader*>(child);
  }
  uint64_t idx = (Key - node->FirstKey) / node->ChildSpan;
  void*& leaf = Children(node)[idx];
  if (!leaf && Create) leaf = fLeaves.Take();
  return static_cast<tFI_LeafNode*>(leaf);
}

bool TFastIndex::Add(uint32_t Index, void* Data) {
  try {
    tFI_LeafNode* leaf = FindLeaf(Index, true);
    if (leaf->ElemCount == leaf->Capacity) {
      int64_t grown = static_cast<int64_t>(leaf->Capacity) + fGrowCount;
      if (grown > INT32_MAX) return false;
      void* p = std::realloc(leaf->Values, static_cast<size_t>(grown) * sizeof(TFI_Value));
      if (!p) return false;
      leaf->Values = static_cast<TFI_Value*>(p);
      leaf->Capacity = static_cast<int32_t>(grown);
    }
    int32_t at = LowerBound(leaf, Index);
    std::memmove(leaf->Values + at + 1, leaf->Values + at, sizeof(TFI_Value) * static_cast<size_t>(leaf->ElemCount - at));
    leaf->Values[at] = TFI_Value{Data, Index};
    ++leaf->ElemCount;

    if (DataBlocks.empty() || fDataPtr == fDataCount) {
      DataBlocks.push_back(std::unique_ptr<void*[]>(new void*[fDataCount]()));
      fDataPtr = 0;
    }
    DataBlocks.back()[fDataPtr++] = Data;
    ++fAdded;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void* TFastIndex::Get(uint32_t Index, void* UserPointer) const {
  const tFI_LeafNode* leaf = const_cast<TFastIndex*>(this)->FindLeaf(Index, false);
  if (!leaf) return nullptr;
  int32_t at = LowerBound(leaf, Index);
  if (at >= leaf->ElemCount || leaf->Values[at].Index != Index) return nullptr;
  if (!OnCompareNodeData) return leaf->Values[at].Data;
  for (; at < leaf->ElemCount && leaf->Values[at].Index == Index; ++at)
    if (OnCompareNodeData(leaf->Values[at].Data, UserPointer)) return leaf->Values[at].Data;
  return nullptr;
}

void TFastIndex::EndUpdate() {
  fList.clear();
  fList.reserve(static_cast<size_t>(fAdded));
  for (size_t b = 0; b < DataBlocks.size(); ++b) {
    size_t used = b + 1 == DataBlocks.size() ? fDataPtr : fDataCount;
    fList.insert(fList.end(), DataBlocks[b].get(), DataBlocks[b].get() + used);
  }
  std::sort(fList.begin(), fList.end(), std::less<void*>());
}
