/*
 * Keeps a volume's folders and files as heap nodes linked by parent, first child and next sibling,
 * and answers path lookups, listings, searches and size totals from them. A node is made by
 * NewNode, named by StoreFileName and then linked by AddNode; from there a path is resolved one
 * name at a time and a listing moves along the sibling chain behind a handle. Subclasses enlarge
 * the node through GetNodeSize and release their extra data in FreeNode. The link table at the end
 * is such a subclass: it stores link paths as nodes and rewrites a path until no link is left on
 * it.
 */
#include "core/fs/file_tree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "core/base/filepath.h"
#include "core/base/mask.h"
#include "core/base/paths.h"
#include "core/platform/nls.h"

namespace {

constexpr size_t kMaxFindName = kMaxPath - 1;  // units a listing entry can hold
constexpr size_t kMaxPathName = kMaxPath;       // units of one name in a full path

// Names are kept as generalised UTF-8: a lone surrogate is encoded like any other code point
// (three bytes) and U+0000 as the two bytes C0 80, so every UTF-16 name comes back exactly as
// it was stored and the stored text stays zero-terminated.
std::string EncodeName(std::u16string_view Name) {
  std::string out;
  out.reserve(Name.size() + Name.size() / 2);
  for (size_t i = 0; i < Name.size(); ++i) {
    char32_t c = Name[i];
    // A high surrogate joins the next unit only if that is a low one: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, stored as F0 9F 98 80. An unpaired half keeps its own value
    // and takes the three-byte branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Name.size() && Name[i + 1] >= 0xDC00 && Name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (Name[i + 1] - 0xDC00);
      ++i;
    }
    // Zero is kept out of the one-byte branch and falls into the next, which yields C0 80. A plain
    // zero byte would end the stored name early.
    if (c != 0 && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string DecodeName(const char* Text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(Text);
  while (*p != 0) {
    // The lead byte tells how many continuation bytes follow. A byte below 0xC0 stands for itself.
    char32_t c = *p;
    int extra = 0;
    if (c >= 0xF0) {
      c &= 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      extra = 1;
    }
    ++p;
    for (int k = 0; k < extra; ++k) {
      if ((*p & 0xC0) != 0x80) {  // cut sequence: never read past the terminating zero
        // After the break p still points at the byte that did not fit, so the outer loop decodes
        // that byte as a new start.
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (*p & 0x3F);
      ++p;
    }
    // Only values above the 16-bit range are split into a pair. A lone surrogate stored as three
    // bytes goes through the other branch unchanged.
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
    }
  }
  return out;
}

int64_t SaturatingAdd(int64_t A, int64_t B) {
  int64_t r;
  // An overflow needs two operands of the same sign, so the sign of B alone tells which limit was
  // passed.
  if (__builtin_add_overflow(A, B, &r)) return B > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Calls Leave for every node below Top, children before their parent, without recursion.
template <class F>
void ForEachPostOrder(PTreeNode Top, F Leave) {
  // Starts at the deepest first child. With A (holding A1 and A2) and B below Top, the order is
  // A1, A2, A, B; Top itself is not visited.
  PTreeNode n = Top->Child;
  if (n == nullptr) return;
  while (n->Child != nullptr) n = n->Child;
  for (;;) {
    // Leave must not free the node or change its links, because Next and Parent are read from it
    // afterwards.
    Leave(n);
    if (n->Next != nullptr) {
      n = n->Next;
      while (n->Child != nullptr) n = n->Child;
    } else {
      // No sibling is left, so all children of the parent are done and the parent is the next to
      // leave.
      n = n->Parent;
      if (n == nullptr || n == Top) return;
    }
  }
}

}  // namespace

TFileSystem_Tree::TFileSystem_Tree(FileSystem* ParentObject) : fParentObject(ParentObject) {
  // Copied once; a later change of the reader's code page arrives through
  // FileSystem::SetFileNameCharset.
  if (ParentObject != nullptr) FileNameCharset = ParentObject->fFileNameCharset;
}

TFileSystem_Tree::~TFileSystem_Tree() { FreeAllNodes(); }

void TFileSystem_Tree::FreeAllNodes() {
  // Makes a second call harmless: a subclass destructor calls this first, and the base destructor
  // calls it again.
  if (fRoot == nullptr) return;
  FreeChildren(fRoot);
  FreeNode(fRoot);
  fRoot = nullptr;
}

void TFileSystem_Tree::FixNodeSizes() {
  if (NodeDataSize != 0) return;
  NodeDataSize = GetNodeSize();
  FullNodeDataSize = NodeDataSize + static_cast<int32_t>(sizeof(TTreeNode));
}

PTreeNode TFileSystem_Tree::NewNode() {
  FixNodeSizes();
  // A negative size is raised to 0 before the cast, which would otherwise turn it into a huge
  // number. The block is never smaller than the header.
  size_t size = std::max<size_t>(static_cast<size_t>(std::max(NodeDataSize, 0)), sizeof(TTreeNode));
  // Zero filling matters: links, Name and a subclass's own pointers start out null, and FreeNode
  // relies on that for a node that was never filled.
  void* block = std::calloc(1, size);
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<PTreeNode>(block);
}

PTreeNode TFileSystem_Tree::NewRootNode() { return NewNode(); }

PTreeNode TFileSystem_Tree::Root() {
  FixNodeSizes();
  if (fRoot == nullptr) fRoot = NewRootNode();
  return fRoot;
}

void TFileSystem_Tree::FreeNode(PTreeNode& Node) {
  if (Node == nullptr) return;
  std::free(Node->Name);
  std::free(Node);
  Node = nullptr;
}

void TFileSystem_Tree::FreeChildren(PTreeNode Node) {
  if (Node == nullptr) return;
  PTreeNode cur = Node->Child;
  Node->Child = nullptr;
  // Seen as a binary tree (Child left, Next right): rotating each left child up frees the
  // whole subtree in constant extra space, whatever its depth.
  while (cur != nullptr) {
    if (cur->Child != nullptr) {
      // The first child takes the place of cur, its siblings become cur's children, and cur
      // follows it as next sibling. For A with A1 and A2: A1 moves up and is freed, then A2, then
      // A. Parent links are not kept up meanwhile, so a FreeNode override must not follow them.
      PTreeNode c = cur->Child;
      cur->Child = c->Next;
      c->Next = cur;
      cur = c;
    } else {
      // Next has to be read first, since FreeNode releases the block and clears cur.
      PTreeNode next = cur->Next;
      FreeNode(cur);
      cur = next;
    }
  }
}

PTreeNode TFileSystem_Tree::AddNode(PTreeNode Parent, PTreeNode Node) {
  if (Node == nullptr) return nullptr;
  if (Parent == nullptr) Parent = Root();
  // The old first child must be saved in Next before Parent->Child is overwritten. Node must not
  // be linked elsewhere, as its former Next is lost here.
  Node->Next = Parent->Child;
  Parent->Child = Node;
  Node->Parent = Parent;
  ++Count;
  return Node;
}

void TFileSystem_Tree::StoreFileName(PTreeNode Node, std::u16string_view Name) {
  if (Node == nullptr) return;
  std::free(Node->Name);
  // Cleared before anything is allocated, so an exception below leaves no pointer to the freed
  // text.
  Node->Name = nullptr;
  // Counts UTF-16 units, not stored bytes. A name of 70000 units gets 0, which makes
  // LookUpFileName compare the text instead of the length.
  Node->NameIndex = Name.size() <= 0xFFFF ? static_cast<uint16_t>(Name.size()) : 0;
  if (Name.empty()) return;
  std::string bytes = EncodeName(Name);
  auto* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, bytes.c_str(), bytes.size() + 1);
  Node->Name = copy;
}

bool TFileSystem_Tree::NodeName(PTreeNode N, std::u16string& Name) {
  // Callers such as Search and GetFullPath ignore the result and count on an empty name when the
  // node has none.
  Name.clear();
  if (N == nullptr || N->Name == nullptr || N->Name[0] == 0) return false;
  Name = DecodeName(N->Name);
  return true;
}

std::u16string TFileSystem_Tree::NodeNameAsString(PTreeNode N) {
  std::u16string name;
  NodeName(N, name);
  return name;
}

PTreeNode TFileSystem_Tree::LookUpFileName(PTreeNode ParentNode, std::u16string_view FileName) {
  if (ParentNode == nullptr) return nullptr;
  const size_t wanted = FileName.size();
  std::u16string name;
  // Children are listed newest first, so among equal names the one added last is found.
  for (PTreeNode child = ParentNode->Child; child != nullptr; child = child->Next) {
    // The stored length skips the conversion for most siblings.
    if (child->NameIndex != 0 && child->NameIndex != wanted) continue;
    NodeName(child, name);
    if (SameTextW(name, FileName)) return child;
  }
  return nullptr;
}

PTreeNode TFileSystem_Tree::FileNameToNodeEx(std::u16string_view FileName) {
  if (FileName.empty()) return nullptr;
  // A set VirtualRoot replaces the real root as the start of every path, the single backslash
  // included.
  PTreeNode node = VirtualRoot != nullptr ? VirtualRoot : Root();
  if (FileName == u"\\") return node;
  const TFilePath parts(FileName, u'\\');
  // Each part is looked up below the node found for the part before it. A missing part makes node
  // null, which ends the loop and is the answer.
  for (int32_t i = 0; i < parts.Count() && node != nullptr; ++i) node = LookUpFileName(node, parts.Item(i));
  return node;
}

// The overridable entry point; an override can still reach the plain walk through
// FileNameToNodeEx.
PTreeNode TFileSystem_Tree::FileNameToNode(std::u16string_view FileName) { return FileNameToNodeEx(FileName); }

bool TFileSystem_Tree::FillDotDotEntry(PTreeNode Node, TNTFS_FIND_DATA& FindData) {
  FindData = TNTFS_FIND_DATA{};
  SetFindDataName(FindData, u"..");
  FindData.Pointer_to_node = Node;
  FindData.Pointer_to_Node_Owner = Node;
  FindData.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  FindData.FileSystem = fParentObject;
  FindData.Storage = fParentObject != nullptr ? fParentObject->Storage : nullptr;
  return true;
}

THandle TFileSystem_Tree::FindFirstNode(PTreeNode Node, TNTFS_FIND_DATA& FindData) {
  if (Node == nullptr) return kNoHandle;
  auto hdl = std::make_unique<TTreeFindHandle>();
  hdl->Head.Owner = fParentObject;
  // The first entry handed out is "..", so the children wait for FindNext. An empty folder still
  // gets a valid handle, and its first FindNext answers false.
  hdl->NextNode = Node->Child;
  hdl->ItemIndex = 0;
  FillDotDotEntry(Node, FindData);
  FindNextItemIndex = 0;
  return fFinds.Add(std::move(hdl));
}

THandle TFileSystem_Tree::FindFirstInode(PTreeNode Node, TNTFS_FIND_DATA& FindData) {
  return FindFirstNode(Node, FindData);
}

THandle TFileSystem_Tree::FindFirstEx(const TNTFS_FIND_DATA& F, TNTFS_FIND_DATA& FindData) {
  // The node pointer is used as it is, so F must come from a living node of this tree.
  return FindFirstNode(static_cast<PTreeNode>(F.Pointer_to_node), FindData);
}

THandle TFileSystem_Tree::FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) {
  // The root is answered here without FileNameToNode, so an override of that method does not
  // affect listing it.
  if (Path == u"\\") return FindFirstNode(VirtualRoot != nullptr ? VirtualRoot : Root(), FindData);
  return FindFirstNode(FileNameToNode(Path), FindData);
}

bool TFileSystem_Tree::FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) {
  TTreeFindHandle* hdl = fFinds.Find(Hdl);
  if (hdl == nullptr) return false;
  PTreeNode node = hdl->NextNode;
  if (node == nullptr) return false;
  // Raised before the entry is made, so that a NodeDataToFindData override can read the position.
  // The ".." entry has 0 and the first child 1.
  FindNextItemIndex = ++hdl->ItemIndex;
  // The handle keeps a bare pointer to the coming sibling; that node must not be freed while the
  // listing goes on.
  hdl->NextNode = node->Next;
  return NodeDataToFindData(node, FindData);
}

int32_t TFileSystem_Tree::FindClose(THandle Hdl) {
  FindNextItemIndex = -1;
  fFinds.Close(Hdl);
  return 0;
}

bool TFileSystem_Tree::NodeDataToFindData(PTreeNode N, TNTFS_FIND_DATA& FindData) {
  std::u16string name;
  NodeName(N, name);
  // Only the name and the two owner fields are written. The rest of the record is left alone,
  // which keeps what a subclass filled in before calling this.
  SetFindDataName(FindData, std::u16string_view(name).substr(0, kMaxFindName));
  FindData.FileSystem = fParentObject;
  FindData.Storage = fParentObject != nullptr ? fParentObject->Storage : nullptr;
  return true;
}

std::u16string TFileSystem_Tree::GetFullPath(PTreeNode N) {
  std::vector<std::u16string> names;
  std::u16string name;
  // The climb ends at VirtualRoot or at a node without a parent, and neither adds a name. The root
  // itself therefore gives an empty path.
  for (PTreeNode n = N; n != nullptr && n != VirtualRoot && n->Parent != nullptr; n = n->Parent) {
    NodeName(n, name);
    if (name.size() > kMaxPathName) name.resize(kMaxPathName);
    names.push_back(name);
  }
  std::u16string path;
  // Names were gathered from the node upwards, so they are joined in reverse: "x.txt", "docs"
  // becomes "\docs\x.txt".
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    path += u'\\';
    path += *it;
  }
  return path;
}

bool TFileSystem_Tree::GetParentFolder(PTreeNode N, TNTFS_FIND_DATA& FindData, bool& IsMyComp, bool& IsFsRoot) {
  IsMyComp = false;
  IsFsRoot = false;
  FindData = TNTFS_FIND_DATA{};
  if (N == nullptr) return false;
  PTreeNode top = VirtualRoot != nullptr ? VirtualRoot : Root();
  // Root nodes have no folder above them. The answer is true with an empty record, so callers must
  // look at IsMyComp before using FindData.
  if (N == VirtualRoot || N == Root()) {
    IsMyComp = true;  // above a volume's root lies the list of devices
    return true;
  }
  PTreeNode parent = N->Parent;
  if (parent == nullptr) return false;
  IsFsRoot = parent == top || parent == Root();
  return NodeDataToFindData(parent, FindData);
}

std::unique_ptr<std::vector<PTreeNode>> TFileSystem_Tree::Search(PTreeNode SearchInFolder, std::u16string_view Mask,
                                                                 uint32_t MaxResults) {
  auto found = std::make_unique<std::vector<PTreeNode>>();
  try {
    const std::u16string mask = UpperCaseW(Mask.substr(0, kMaxFindName));
    const bool wildcard = mask.find_first_of(u"*?") != std::u16string::npos;
    const size_t limit = std::max<uint32_t>(MaxResults, 1);
    PTreeNode top = SearchInFolder != nullptr ? SearchInFolder : Root();
    std::u16string name;
    PTreeNode n = top->Child;
    while (n != nullptr) {
      NodeName(n, name);
      const std::u16string upper = UpperCaseW(name);
      // Without a wildcard the mask is one plain substring, and a ";" in it is matched literally.
      // An empty mask is found in every name, so nodes are collected up to the limit.
      const bool match = wildcard ? MatchesMaskListUpper(upper, mask) : upper.find(mask) != std::u16string::npos;
      if (match) {
        found->push_back(n);
        if (found->size() >= limit) break;
      }
      // Depth first in list order, without recursion.
      if (n->Child != nullptr) {
        n = n->Child;
        continue;
      }
      while (n != nullptr && n != top && n->Next == nullptr) n = n->Parent;
      // Reaching top means the subtree is finished. Going on to its Next would leave the folder
      // being searched.
      if (n == nullptr || n == top) break;
      n = n->Next;
    }
  } catch (const std::exception&) {
    // The nodes collected before the exception are still returned.
    WriteDebugLog(u"Search ");
  }
  return found;
}

int64_t TFileSystem_Tree::NodeSize64(PTreeNode N) const {
  // The answer stays 0 unless all eight bytes lie inside the node: in a 48-byte node offset 40 is
  // read, offset 44 is not. The same test guards SetNodeSize64.
  int64_t size = 0;
  if (N != nullptr && Node_Data_OffsetToSize64 > 0 && Node_Data_OffsetToSize64 + 8 <= NodeDataSize)
    std::memcpy(&size, reinterpret_cast<const char*>(N) + Node_Data_OffsetToSize64, sizeof size);
  return size;
}

void TFileSystem_Tree::SetNodeSize64(PTreeNode N, int64_t Size) const {
  if (N != nullptr && Node_Data_OffsetToSize64 > 0 && Node_Data_OffsetToSize64 + 8 <= NodeDataSize)
    std::memcpy(reinterpret_cast<char*>(N) + Node_Data_OffsetToSize64, &Size, sizeof Size);
}

bool TFileSystem_Tree::NodeCountsForSize(PTreeNode N, bool IncludeExistingFiles, bool IncludeDeletedFiles) const {
  if (Node_Data_OffsetToAttr <= 0 || Node_Data_OffsetToAttr + 4 > NodeDataSize) return true;
  if (IncludeExistingFiles && IncludeDeletedFiles) return true;
  // A node with children counts whatever its own attributes say, because its size is already a
  // total of filtered children. Skipping a deleted folder would lose existing files below it.
  if (N->Child != nullptr) return true;
  uint32_t attr = 0;
  std::memcpy(&attr, reinterpret_cast<const char*>(N) + Node_Data_OffsetToAttr, sizeof attr);
  const bool deleted = (attr & faDeleted) != 0;
  if (IncludeExistingFiles) return !deleted;
  return IncludeDeletedFiles && deleted;
}

bool TFileSystem_Tree::UpdateFolderSize(bool IncludeExistingFiles, bool IncludeDeletedFiles) {
  // Called for its side effect: it fixes NodeDataSize, without which the offset test below would
  // fail on an unused tree.
  Root();
  if (Node_Data_OffsetToSize64 <= 0 || Node_Data_OffsetToSize64 + 8 > NodeDataSize) {
    WriteDebugLog(u"OffsetToSize = 0");
    return false;
  }
  try {
    auto sumChildren = [&](PTreeNode folder) {
      int64_t sum = 0;
      // Direct children are enough, because the post-order walk has already stored the totals of
      // the folders among them. If A holds 10 and 20 and stands beside a file of 5, A gets 30 and
      // the root 35.
      for (PTreeNode c = folder->Child; c != nullptr; c = c->Next)
        if (NodeCountsForSize(c, IncludeExistingFiles, IncludeDeletedFiles)) sum = SaturatingAdd(sum, NodeSize64(c));
      SetNodeSize64(folder, sum);
    };
    ForEachPostOrder(Root(), [&](PTreeNode n) {
      // A childless node keeps the size it has, since nothing below it could restore that value.
      if (n->Child != nullptr) sumChildren(n);
    });
    // The walk leaves out its top node, so the root is summed last.
    sumChildren(Root());
    return true;
  } catch (const std::exception&) {
    WriteDebugLog(u"CalcFolderSize");
    return false;
  }
}

// ---- link table ----

namespace {
// Valid because TLinkTreeItem begins with the node header and every node of this tree, the root
// included, is allocated at its size.
TLinkTreeItem* AsLink(PTreeNode N) { return reinterpret_cast<TLinkTreeItem*>(N); }

}  // namespace

TLinksTree::TLinksTree(std::u16string_view MountPoint_) : TFileSystem_Tree(nullptr), MountPoint(MountPoint_) {}

// The nodes must go here: once the base destructor runs, FreeNode means the base version and the
// LinkContent strings would leak.
TLinksTree::~TLinksTree() { FreeAllNodes(); }

void TLinksTree::FreeNode(PTreeNode& Node) {
  if (Node == nullptr) return;
  // The target goes first, as the base call releases the block that holds its pointer.
  delete AsLink(Node)->LinkContent;
  AsLink(Node)->LinkContent = nullptr;
  TFileSystem_Tree::FreeNode(Node);
}

PTreeNode TLinksTree::Add(std::u16string_view LinkFrom, std::u16string_view LinkContent) {
  if (LinkFrom.empty() || LinkContent.empty()) return nullptr;
  std::u16string from(LinkFrom);
  std::replace(from.begin(), from.end(), u'/', u'\\');
  const TFilePath parts(from, u'\\');
  if (parts.Count() == 0) return nullptr;  // the root itself is never a link
  PTreeNode node = Root();
  for (int32_t i = 0; i < parts.Count(); ++i) {
    const std::u16string_view part = parts.Item(i);
    PTreeNode child = TFileSystem_Tree::LookUpFileName(node, part);
    if (child == nullptr) {
      child = NewNode();
      AsLink(child)->RecType = rtEmpty;
      StoreFileName(child, part);
      AddNode(node, child);
    }
    node = child;
  }
  TLinkTreeItem* item = AsLink(node);
  // The node may already exist as a path folder: after "\a\b", adding "\a" turns a into a link and
  // keeps b below it.
  item->RecType = rtLink;
  if (item->LinkContent == nullptr) item->LinkContent = new std::u16string(LinkContent);
  return node;
}

std::u16string TLinksTree::ExpandFileName(std::u16string_view Link, std::u16string_view LinkFrom) {
  std::u16string result(Link);
  bool absolute = false;
  if (!MountPoint.empty() && result.size() >= MountPoint.size() &&
      SameTextW(std::u16string_view(result).substr(0, MountPoint.size()), MountPoint)) {
    // With mount point "/mnt/vol", the target "/mnt/vol/docs" becomes "/docs" and then "\docs",
    // counted from this volume's root.
    result.erase(0, MountPoint.size());
    absolute = true;
  }
  std::replace(result.begin(), result.end(), u'/', u'\\');
  if (result.empty()) {
    result = u"\\";
  } else if (result[0] == u'\\') {
    absolute = true;
  } else {
    // Once the backslash is added the text looks the same as an absolute one, so only the flag
    // still tells them apart.
    result.insert(result.begin(), u'\\');
  }
  if (absolute) return result;
  // Relative: beside the link, in the folder that holds it.
  const std::u16string joined = JoinPath3W(LinkFrom, u"..", result);
  char16_t unpacked[kMaxPath + 1];
  const TFilePath path(joined, u'\\');
  if (path.UnpackPath(unpacked, sizeof unpacked)) return unpacked;
  // A path that fits and leaves nothing names the root.
  if ((joined.size() + 2) * sizeof(char16_t) < sizeof unpacked) return u"\\";
  return {};
}

PTreeNode TLinksTree::ConvertLinkToRealPath(std::u16string& Path) {
  const TFilePath parts(Path, u'\\');
  PTreeNode node = Root();
  for (int32_t i = 0; i < parts.Count(); ++i) {
    // The walk follows the link table, not the volume. A name missing there means no recorded link
    // lies further along this path.
    node = LookUpFileName(node, parts.Item(i));
    if (node == nullptr) return nullptr;
    const std::u16string* target = AsLink(node)->LinkContent;
    if (target == nullptr) continue;
    std::u16string real = ExpandFileName(*target, GetFullPath(node));
    if (real.empty()) {  // the target does not fit a path of this volume
      Path.clear();
      return node;
    }
    // The parts behind the link are carried over: with "\a" leading to "\b", "\a\c" becomes
    // "\b\c\". Only the first link is replaced; the caller repeats the call for the others.
    Path = IncludeTrailingBackslashW(JoinPathW(real, parts.GetFolderAfterLevel(i + 1)));
    return node;
  }
  return nullptr;
}

std::u16string TLinksTree::GetRealPathWithoutLink(std::u16string_view Path) {
  std::u16string path(Path);
  std::vector<PTreeNode> used;
  used.reserve(16);
  for (int round = 0; round < 256; ++round) {
    // Each round replaces one link. A path cleared for a target that does not fit has no parts
    // left, so the next round finds no link and the empty text is returned.
    PTreeNode link = ConvertLinkToRealPath(path);
    if (link == nullptr) break;
    if (std::find(used.begin(), used.end(), link) != used.end()) {
      path.clear();  // a cycle
      break;
    }
    used.push_back(link);
  }
  // A link to a folder above it (or to itself) leads back into the path it came from.
  if (!used.empty() && path.size() <= Path.size() && SameTextW(Path.substr(0, path.size()), path)) path.clear();
  // Example: "\a\link" leading to "\a" resolves to "\a\", which is how the given path begins, so
  // the answer is empty. The closing backslash keeps "\a\" from matching "\ab\link". A path
  // without links comes back unchanged.
  return path;
}
