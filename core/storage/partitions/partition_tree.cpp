/*
 * Keeps found partitions in a flat list and links them into a containment tree that can be walked
 * or drawn. AddElement fills two parallel lists, one owning the elements and one owning the nodes,
 * and a node's ID minus one is its index in both. MakeTree discards the old links and works out
 * all of them afresh. Without a view AddElement does not link, so MakeTree must run before the
 * roots are read or the tree is displayed.
 */
#include "core/storage/partitions/partition_tree.h"

#include "core/base/format.h"
#include "core/base/numbers.h"

namespace {

// A contains B: B starts in A and ends no later than A (end = start + size).
bool Contains(const TElementInfo& A, const TElementInfo& B) {
  return B.StartSector >= A.StartSector && B.StartSector + B.SectorsTotal <= A.StartSector + A.SectorsTotal;
}

}  // namespace

void TPartitionTree::AddElement(int64_t Start, int64_t Size, TFileSystem FileSystem, int32_t Id, uint16_t SectorSize) {
  for (auto& item : fItems) {
    // A repeat is judged by start and size alone: the first element keeps its file system and id,
    // and neither the links nor the view are touched.
    if (item->StartSector == Start && item->SectorsTotal == Size) {
      ++item->Count;
      return;
    }
  }
  auto item = std::make_unique<TElementInfo>();
  item->StartSector = Start;
  item->SectorsTotal = Size;
  item->Count = 1;
  item->id = Id;
  item->FileSystem = FileSystem;
  auto node = std::make_unique<TTreeOfPartition>();
  // The pointer stays good as fItems grows, because the vector moves the owning pointers and not
  // the elements.
  node->pItem = item.get();
  node->ID = static_cast<int32_t>(fItems.size()) + 1;
  fItems.push_back(std::move(item));
  MyArr.push_back(std::move(node));
  TreeSectorSize = SectorSize;
  if (fView) {
    MakeTree();
    DisplayTree(*fView);
  }
}

void TPartitionTree::MakeTree() {
  for (auto& node : MyArr) node->pNext = node->pChild = nullptr;
  fStart = nullptr;
  const size_t n = MyArr.size();
  std::vector<TTreeOfPartition*> parent(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    const TElementInfo& me = *MyArr[i]->pItem;
    for (size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      const TElementInfo& other = *MyArr[j]->pItem;
      // Of two equal ranges only the later is nested, so that no cycle forms.
      if (!Contains(other, me) || (Contains(me, other) && j > i)) continue;
      // The smallest container wins, and among equal sizes the one added first. With start+size of
      // 0+1000, 100+500 and 200+100, the third lies in both others and goes under the second,
      // since 500 < 1000.
      if (!parent[i] || other.SectorsTotal < parent[i]->pItem->SectorsTotal) parent[i] = MyArr[j].get();
    }
  }
  // Children and roots keep the order in which they were added.
  std::vector<TTreeOfPartition*> lastChild(n, nullptr);
  TTreeOfPartition* lastRoot = nullptr;
  for (size_t i = 0; i < n; ++i) {
    TTreeOfPartition* node = MyArr[i].get();
    if (TTreeOfPartition* p = parent[i]) {
      const size_t pi = static_cast<size_t>(p->ID - 1);
      if (lastChild[pi]) lastChild[pi]->pNext = node;
      else p->pChild = node;
      lastChild[pi] = node;
    } else {
      if (lastRoot) lastRoot->pNext = node;
      else fStart = node;
      lastRoot = node;
    }
  }
}

int32_t TPartitionTree::GetRootCount() const {
  int32_t n = 0;
  for (const TTreeOfPartition* p = fStart; p; p = p->pNext) ++n;
  return n;
}

TElementInfo TPartitionTree::GetRootElement(int32_t I) const {
  int32_t n = 0;
  for (const TTreeOfPartition* p = fStart; p; p = p->pNext, ++n)
    if (n == I) return *p->pItem;
  return {};
}

TElementInfo TPartitionTree::GetItemFromTree(const TTreeOfPartition* Node) const {
  return Node && Node->pItem ? *Node->pItem : TElementInfo{};
}

void TPartitionTree::Clear() {
  fStart = nullptr;
  // The view is emptied before the elements are freed, because its items hold pointers to them.
  if (fView) fView->Clear();
  MyArr.clear();
  fItems.clear();
}

void TPartitionTree::SetTree(TTreeView* View) { fView = View; }

void TPartitionTree::DisplayTree(TTreeView& View) const {
  View.Clear();
  // Depth first, at most five items an element.
  const size_t cap = 5 * fItems.size();
  size_t added = 0;
  std::vector<std::pair<const TTreeOfPartition*, TTreeView::TItem>> stack;
  for (const TTreeOfPartition* root = fStart; root; root = root->pNext) {
    // Item 0 stands for no parent, which also selects the root image below.
    stack.push_back({root, 0});
    while (!stack.empty()) {
      auto [node, parent] = stack.back();
      stack.pop_back();
      if (added++ >= cap) return;
      const TElementInfo& e = *node->pItem;
      const int32_t image = parent == 0 ? 0 : 1;
      const std::u16string text =
          FormatStr(u"%s partition %s", {FileSystemName(e.FileSystem), SizeToStr(e.SectorsTotal * TreeSectorSize)});
      const TTreeView::TItem item = View.AddChild(parent, text, image, image, &e);
      // Children go on the stack last first, so that they are shown in their order.
      std::vector<const TTreeOfPartition*> children;
      for (const TTreeOfPartition* c = node->pChild; c; c = c->pNext) children.push_back(c);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, item});
    }
  }
}
