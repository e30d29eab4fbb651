// An index from a 32-bit key to a data pointer that allows duplicate keys and takes millions of
// insertions without an allocation per key: a fixed fan-out radix tree whose lowest nodes point
// to short sorted arrays ("leaves"), nodes and leaves carved out of large pooled blocks. Among
// equal keys the most recently added comes first. The data pointers belong to the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// RootSize, RefCount (fan-out of inner nodes), LeafItemsCount (largest key span a leaf takes),
// GrowCount (entries a full leaf grows by), AllocateStep (bytes per pool block).
using tFastIndex_Config = std::array<uint32_t, 5>;
inline constexpr tFastIndex_Config kFastIndexDefaultConfig = {16, 16, 256, 1, 65536};

// Chooses among equal keys in Get: true accepts NodeData.
using TFastIndex_OnCompareNodeData = std::function<bool(void* NodeData, void* UserPointer)>;

struct TFI_Value {
  void* Data;
  uint32_t Index;
};

struct tFI_LeafNode {
  int32_t ElemCount;
  int32_t Capacity;
  TFI_Value* Values;  // malloc'ed, Capacity entries
};

class TFastIndex {
 public:
  // The small-array reallocator is not offered: nothing asks for it, and leaves always keep
  // their entries in plain arrays.
  explicit TFastIndex(const tFastIndex_Config& Config = kFastIndexDefaultConfig);
  ~TFastIndex();
  TFastIndex(const TFastIndex&) = delete;
  TFastIndex& operator=(const TFastIndex&) = delete;

  // Always true (false only when memory runs out).
  bool Add(uint32_t Index, void* Data);
  // The data of the key (the newest one, or the first the chooser accepts), or nullptr.
  void* Get(uint32_t Index, void* UserPointer = nullptr) const;

  void BeginUpdate() {}
  // Lists every data pointer ever added, sorted by address, in List().
  void EndUpdate();
  const std::vector<void*>& List() const { return fList; }

  TFastIndex_OnCompareNodeData OnCompareNodeData;

  int64_t Count() const { return fAdded; }

 private:
  // An inner node: first key it covers, span of each child, then fRefCount child pointers.
  struct TNodeHeader {
    uint64_t FirstKey;
    uint64_t ChildSpan;
  };
  static void** Children(TNodeHeader* N) { return reinterpret_cast<void**>(N + 1); }

  struct TPool {
    size_t ItemSize = 0;
    size_t PerBlock = 0;
    std::vector<std::unique_ptr<std::byte[]>> Blocks;  // the current block is the last
    size_t Next = 0;
    void* Take();
  };

  tFI_LeafNode* FindLeaf(uint32_t Key, bool Create);
  TNodeHeader* NewNode(uint64_t FirstKey, uint64_t ChildSpan);

  static constexpr uint64_t FIndexHighValue = 0xFFFFFFFFull;
  uint32_t fRootSize, fRefCount, fLeafItemsCount, fGrowCount, fAllocateStep;
  uint64_t fRootSpan;       // keys per root slot
  uint64_t fRootChildSpan;  // child span of a node hung from the root
  std::vector<void*> fRoot;
  TPool fNodes, fLeaves;
  // Every data pointer added, in order, in blocks of fDataCount.
  std::vector<std::unique_ptr<void*[]>> DataBlocks;
  size_t fDataCount = 0, fDataPtr = 0;
  int64_t fAdded = 0;
  std::vector<void*> fList;
};
