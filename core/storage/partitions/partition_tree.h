// A containment tree of found partitions: each is a child of the smallest one that holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/types.h"
#include "core/platform/tree_view.h"

struct TElementInfo {
  int64_t StartSector = 0;
  int64_t SectorsTotal = 0;
  int32_t Count = 0;  // how often it was added
  int32_t id = 0;
  TFileSystem FileSystem = fsUndetected;
  int32_t DiskIdWhenConnected = 0;
};

struct TTreeOfPartition {
  TElementInfo* pItem = nullptr;
  TTreeOfPartition* pNext = nullptr;   // next sibling
  TTreeOfPartition* pChild = nullptr;  // first child
  int32_t ID = 0;                      // the element's 1-based number
};

class TPartitionTree {
 public:
  // An element with the same start and size is counted again instead of added.
  void AddElement(int64_t Start, int64_t Size, TFileSystem FileSystem, int32_t Id, uint16_t SectorSize);
  // Links the nodes: every element under the smallest element that contains it, the others as
  // roots in the order added.
  void MakeTree();
  int32_t GetRootCount() const;
  // A copy of root I (an empty element outside the roots).
  TElementInfo GetRootElement(int32_t I) const;
  TElementInfo GetItemFromTree(const TTreeOfPartition* Node) const;
  void Clear();
  // Clears the view and shows every node in it, depth first, roots with image 0 and their
  // children with image 1; each item's data points at its element, which lives as long as the tree.
  void DisplayTree(TTreeView& View) const;
  // A set view is rebuilt and drawn whenever an element is added (nullptr: none).
  void SetTree(TTreeView* View);

  const TTreeOfPartition* pStartOfTree() const { return fStart; }
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  uint16_t TreeSectorSize = 0;

 private:
  std::vector<std::unique_ptr<TElementInfo>> fItems;
  std::vector<std::unique_ptr<TTreeOfPartition>> MyArr;  // one node per element
  TTreeOfPartition* fStart = nullptr;
  TTreeView* fView = nullptr;
};
