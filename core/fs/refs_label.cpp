#include "core/fs/refs_label.h"

#include <algorithm>
#include <cstring>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/fs_probe.h"
#include "core/storage/storage.h"

namespace {

constexpr size_t kPage30Bytes = 196;
constexpr size_t kPage30Read = 512;
constexpr size_t kRootHeaderBytes = 96;
constexpr size_t kRootEntryBytes = 24;
constexpr size_t kSlotDescriptorBytes = 28;
constexpr uint32_t kTableDescriptorKey = 40;
constexpr size_t kTableDescriptorMin = 40;
constexpr int64_t kObjectTableId = 2;
constexpr int64_t kVolumeInfoObject = 0x500;
constexpr uint64_t kVolumeNameKey = 0x510;

TRefsTableRow MakeRow(const uint8_t* Data, uint64_t Offset, uint32_t Size) {
  TRefsTableRow r;
  r.Offset = Offset;
  r.Size = Size;
  r.BlockType = TRefsPageParser::GetRowType(Data + Offset, Size);
  r.Block.assign(Data + Offset, Data + Offset + Size);
  return r;
}

// The bytes of one metadata page; pages outside the volume are refused before any arithmetic
// on their number can overflow.
bool ReadPage(TVolume& V, int64_t Page, size_t Bytes, std::vector<uint8_t>& Out) {
  if (Page < 0 || Page >= V.Size_in_bytes() / int64_t(kRefsPageSize)) return false;
  return fs_probe::ReadBytes(V, uint64_t(TRefsPageParser::PageNumberToOffsetInBytes(Page)), Bytes, Out);
}

}  // namespace

int64_t TRefsLinkEntry::Page() const { return int64_t(LoadU64LE(Value)); }

int64_t TRefsObjectToPageTable::PageByObjectID(int64_t Id) const {
  for (const auto& e : Entries)
    if (e.ObjectId == Id) return e.Page;
  return -1;
}

void TRefsObjectToPageTable::Clear() {
  Entries.clear();
  LinksToPages.clear();
  IsLinksToPages = false;
}

bool TRefsPageParser::CheckPageHeader(const uint8_t* Page, size_t Size, int64_t ObjectID) {
  if (Page == nullptr || Size < kRefsPageHeader) return false;
  if (ObjectID >= 0 && int64_t(LoadU64LE(Page + 24)) != ObjectID) return false;
  if (LoadU64LE(Page + 32) != 1) {
    LogText(u"New Page Version Detected");
    return false;
  }
  return true;
}

bool TRefsPageParser::ParsePage30(const uint8_t* Data, size_t Size, int64_t& Root) {
  Root = 0;
  if (Data == nullptr || Size < kPage30Bytes || LoadU64LE(Data) != uint64_t(GetStartPage())) return false;
  Root = int64_t(LoadU64LE(Data + 160));
  return true;
}

int64_t TRefsPageParser::GetFirstVolumePage(const uint8_t* Page30Data, size_t Size) {
  int64_t root = 0;
  return ParsePage30(Page30Data, Size, root) ? root : 0;
}

bool TRefsPageParser::ParseRootTable(const uint8_t* Data, size_t Size, TRefsRootTable& RootTable) {
  RootTable = TRefsRootTable{};
  if (Data == nullptr || Size < kRootHeaderBytes || LoadU64LE(Data + 24) != 0) {
    LogText(u"ParseRootTable. Error");
    return false;
  }
  RootTable.RootPage.assign(Data, Data + kRootHeaderBytes);
  // The slot offsets follow the header; no more of them are read than the page holds.
  const uint64_t count = std::min<uint64_t>(LoadU32LE(Data + 88), (Size - kRootHeaderBytes) / 4);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = LoadU32LE(Data + kRootHeaderBytes + 4 * i);
    if (at > Size || kRootEntryBytes > Size - at) continue;
    RootTable.Entries.emplace_back(Data + at, Data + at + kRootEntryBytes);
  }
  return true;
}

TRefsRowType TRefsPageParser::GetRowType(const uint8_t* Block, size_t Size) {
  if (Block == nullptr || Size < 6) return rrError;
  const uint16_t keyOffset = LoadU16LE(Block + 4);
  if (keyOffset == kTableDescriptorKey) return rrTableDescriptor;
  if (keyOffset == 16) return rrKeyValue;
  return Size == 32 ? rrSlotDescriptor : rrEmpty;
}

TRefsTableBlocks TRefsPageParser::ParseRefsTableByJumps(const uint8_t* Data, size_t Size) {
  TRefsTableBlocks blocks;
  uint64_t pos = 0;
  while (pos + 4 <= Size) {
    const uint32_t size = LoadU32LE(Data + pos);
    if (size == 0 || size > Size - pos) break;
    blocks.push_back(MakeRow(Data, pos, size));
    pos += size;
  }
  return blocks;
}

TRefsTableBlocks TRefsPageParser::ParseRefsTableBySlots(const uint8_t* Data, size_t Size) {
  TRefsTableBlocks blocks;
  if (Data == nullptr) return blocks;
  uint64_t pos = 0;
  int64_t slotDescriptor = -1;
  while (pos + 4 <= Size) {
    const uint64_t size = LoadU32LE(Data + pos);
    if (size == 0 || size + 4 > Size - pos) break;
    blocks.push_back(MakeRow(Data, pos, uint32_t(size)));
    if (blocks.back().BlockType == rrSlotDescriptor) {
      slotDescriptor = int64_t(pos);
      break;
    }
    pos += size;
  }
  if (slotDescriptor < 0 || uint64_t(slotDescriptor) + kSlotDescriptorBytes > Size) {
    LogText(u"Wrong SlotTable");
    return blocks;
  }
  const uint8_t* sd = Data + slotDescriptor;
  const uint64_t map = uint64_t(slotDescriptor) + LoadU32LE(sd + 16);
  const uint32_t slotsCount = LoadU32LE(sd + 20);
  const uint64_t maxSlots = map / 4;
  uint64_t count = slotsCount;
  if (maxSlots < count) {
    LogText(u"SlotsCount>MaxSlotsCount");
    count = maxSlots;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = map + 4 * i;
    const uint64_t slot = at + 4 <= Size ? LoadU32LE(Data + at) : kRefsPageSize;
    if (slot >= kRefsPageSize) {
      LogFmt(u"SlotTableError %d of %d", {i, slotsCount});
      break;
    }
    const uint64_t rowAt = slot + uint64_t(slotDescriptor);
    uint32_t size = 0;
    if (rowAt + 4 <= Size) {
      size = LoadU32LE(Data + rowAt);
      if (size > Size - rowAt) size = 0;
    }
    if (rowAt + 4 <= Size) {
      blocks.push_back(MakeRow(Data, rowAt, size));
    } else {
      TRefsTableRow empty;
      empty.Offset = rowAt;
      blocks.push_back(std::move(empty));
    }
  }
  return blocks;
}

std::unique_ptr<TRefsTable> TRefsPageParser::ParseRefsTable(const uint8_t* Data, size_t Size, int64_t OwnerPage,
                                                            uint64_t OffsetToTable) {
  auto table = std::make_unique<TRefsTable>();
  TRefsTableBlocks blocks = ParseRefsTableBySlots(Data, Size);
  size_t first = 0;
  if (blocks.size() > 1) {
    TRefsTableRow& b0 = blocks[0];
    if (b0.BlockType == rrEmpty && b0.Size == 8) {
      table->FirstRowEmpty = true;
      table->FirstRowData = LoadU32LE(b0.Block.data() + 4);
      first = 1;
    } else if (b0.BlockType == rrTableDescriptor && b0.Size >= kTableDescriptorMin) {
      table->TableDescr = std::make_unique<TRefsTableRow>(std::move(b0));
      first = 1;
    }
    if (blocks[1].BlockType == rrSlotDescriptor) {
      table->Allocation = std::make_unique<TRefsTableRow>(std::move(blocks[1]));
      // The second block leaves the rows whether or not the first did.
      blocks.erase(blocks.begin() + 1);
    }
  }
  for (size_t i = first; i < blocks.size(); ++i) {
    TRefsTableRow& r = blocks[i];
    r.OwnerPage = OwnerPage;
    r.Offset += OffsetToTable;
    table->Rows.push_back(std::move(r));
  }
  if (table->Allocation) {
    const uint8_t resident = table->Allocation->Block[13];
    switch (resident) {
      case 0: table->DataType = tdtPartOfOtherTable; break;
      case 2: table->DataType = tdtResident; break;
      case 1:
      case 3: table->DataType = tdtLinksToPage; break;
      default: LogFmt(u"New allocation Detected %.8x", {uint32_t(resident)}); break;
    }
  }
  return table;
}

bool TRefsPageParser::ParseRow(const TRefsTableRow& R, TRefsRowKeyAndValue& Kv) {
  Kv = TRefsRowKeyAndValue{};
  const size_t size = R.Block.size();
  if (size <= 15) return false;
  const uint8_t* b = R.Block.data();
  Kv.KeyOffset = LoadU16LE(b + 4);
  Kv.KeySize = LoadU16LE(b + 6);
  Kv.KeyUnk = LoadU16LE(b + 8);
  Kv.ValueOffset = LoadU16LE(b + 10);
  Kv.ValueSize = LoadU16LE(b + 12);
  Kv.ValueUnk = LoadU16LE(b + 14);
  Kv.KeyGap = int32_t(Kv.ValueOffset) - int32_t(Kv.KeyOffset) - int32_t(Kv.KeySize);
  if (size_t(Kv.KeyOffset) + Kv.KeySize <= size) Kv.Key = b + Kv.KeyOffset;
  if (size_t(Kv.ValueOffset) + Kv.ValueSize <= size) Kv.Value = b + Kv.ValueOffset;
  if (Kv.Key == nullptr || Kv.Value == nullptr) return false;
  Kv.ValueIsTable = Kv.ValueSize > 67 && LoadU16LE(Kv.Value + 4) == kTableDescriptorKey;
  return true;
}

bool TRefsPageParser::ParseLinksToPagesTable(const TRefsTable& Table, TRefsObjectToPageTable& ObjectToPage) {
  for (const auto& row : Table.Rows) {
    TRefsRowKeyAndValue kv;
    if (!ParseRow(row, kv) || kv.ValueSize != sizeof(TRefsLinkEntry::Value)) {
      LogText(u"ParseLinksToPagesTable. Row Not Parsed");
      continue;
    }
    TRefsLinkEntry link;
    link.Key.assign(kv.Key, kv.Key + kv.KeySize);
    link.KeySize = kv.KeySize;
    std::memcpy(link.Value, kv.Value, sizeof(link.Value));
    ObjectToPage.LinksToPages.push_back(std::move(link));
  }
  ObjectToPage.IsLinksToPages = true;
  return true;
}

bool TRefsPageParser::ParseObjectToPageTable(const TRefsTable& Table, TRefsObjectToPageTable& ObjectToPage) {
  if (Table.DataType == tdtLinksToPage) return ParseLinksToPagesTable(Table, ObjectToPage);
  for (const auto& row : Table.Rows) {
    TRefsRowKeyAndValue kv;
    if (!ParseRow(row, kv) || kv.KeySize != 16 || kv.ValueSize != 24) continue;
    TRefsObjectToPageEntry e;
    e.ObjectId = int64_t(LoadU64LE(kv.Key + 8));
    e.Page = int64_t(LoadU64LE(kv.Value));
    e.Value2 = int64_t(LoadU64LE(kv.Value + 8));
    e.Value3 = int64_t(LoadU64LE(kv.Value + 16));
    ObjectToPage.Entries.push_back(e);
  }
  return true;
}

bool TRefsPageParser::ParseObjectToPageBuff(const uint8_t* Data, size_t Size, int64_t OwnerPage,
                                            uint64_t OffsetToTable, TRefsObjectToPageTable& ObjectToPage) {
  auto table = ParseRefsTable(Data, Size, OwnerPage, OffsetToTable);
  return ParseObjectToPageTable(*table, ObjectToPage);
}

bool TRefsPageParser::ParseObjectToPagePage(const uint8_t* Data, size_t Size, int64_t OwnerPage,
                                            TRefsObjectToPageTable& ObjectToPage) {
  if (!CheckPageHeader(Data, Size, kObjectTableId)) return false;
  return ParseObjectToPageBuff(Data + kRefsPageHeader, Size - kRefsPageHeader, OwnerPage, kRefsPageHeader,
                               ObjectToPage);
}

std::u16string TRefsPageParser::GetVolumeNameFromBuff(const uint8_t* TableData, size_t Size) {
  auto table = ParseRefsTable(TableData, Size, 0, kRefsPageHeader);
  if (!table->TableDescr || !table->Allocation) return {};
  for (const auto& row : table->Rows) {
    TRefsRowKeyAndValue kv;
    if (!ParseRow(row, kv) || kv.KeySize != 8 || LoadU64LE(kv.Key) != kVolumeNameKey) continue;
    return fs_probe::Utf16Text(kv.Value, kv.ValueSize / 2);
  }
  return {};
}

std::u16string TRefsPageParser::GetVolumeNameFromPage(const uint8_t* PageData, size_t Size) {
  if (!CheckPageHeader(PageData, Size, kVolumeInfoObject)) return {};
  return GetVolumeNameFromBuff(PageData + kRefsPageHeader, Size - kRefsPageHeader);
}

void ReadRefsVolumeLabel(TVolume& Partition, std::u16string& Label) {
  Label.clear();
  TRefsPageParser parser;
  fs_probe::TReadOpen open(Partition);
  std::vector<uint8_t> page;
  if (!ReadPage(Partition, TRefsPageParser::GetStartPage(), kPage30Read, page)) return;
  const int64_t rootPage = parser.GetFirstVolumePage(page.data(), page.size());
  if (rootPage == 0 || !ReadPage(Partition, rootPage, kRefsPageSize, page)) return;

  TRefsRootTable root;
  if (!parser.ParseRootTable(page.data(), page.size(), root) || root.Entries.empty()) return;
  int64_t objectTablePage = int64_t(LoadU64LE(root.Entries.front().data()));
  TRefsObjectToPageTable objects;
  if (!ReadPage(Partition, objectTablePage, kRefsPageSize, page) ||
      !parser.ParseObjectToPagePage(page.data(), page.size(), objectTablePage, objects))
    return;
  // A table too large for one page lists the pages that hold it; one level is followed.
  if (objects.IsLinksToPages) {
    if (objects.LinksToPages.empty()) return;
    objectTablePage = objects.LinksToPages.front().Page();
    objects.Clear();
    if (!ReadPage(Partition, objectTablePage, kRefsPageSize, page) ||
        !parser.ParseObjectToPagePage(page.data(), page.size(), objectTablePage, objects) || objects.IsLinksToPages)
      return;
  }
  const int64_t volumePage = objects.PageByObjectID(kVolumeInfoObject);
  if (volumePage < 0 || !ReadPage(Partition, volumePage, kRefsPageSize, page)) return;
  Label = parser.GetVolumeNameFromPage(page.data(), page.size());
}
