// The ReFS volume label: the walk over a version-1 ReFS volume's metadata pages from the fixed
// superblock page to the row that holds the volume name. Pages are 16 KiB; page N starts at byte
// N * 16384. Every count, offset and page number is checked against the page and the volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TVolume;

constexpr uint32_t kRefsPageSize = 16384;
constexpr size_t kRefsPageHeader = 48;

// A block's kind, judged by its size and its key offset.
enum TRefsRowType : uint8_t { rrError, rrTableDescriptor, rrKeyValue, rrSlotDescriptor, rrEmpty };
// What a table's rows hold, from its slot descriptor's Resident byte.
enum TRefsTableDataType : uint8_t { tdtError, tdtPartOfOtherTable, tdtResident, tdtLinksToPage };

// One block of a table: its place (from the table's start, plus the table's own offset) and a
// private copy of its bytes (empty for a slot that pointed outside the table).
struct TRefsTableRow {
  int64_t OwnerPage = 0;
  TRefsRowType BlockType = rrError;
  uint32_t Size = 0;
  uint64_t Offset = 0;
  std::vector<uint8_t> Block;
};

// The blocks of one table, as the slot map lists them.
using TRefsTableBlocks = std::vector<TRefsTableRow>;

// A row's decoded view; Key and Value point into the row's block.
struct TRefsRowKeyAndValue {
  const uint8_t* Key = nullptr;
  const uint8_t* Value = nullptr;
  uint16_t KeySize = 0, ValueSize = 0;
  uint16_t KeyUnk = 0, ValueUnk = 0;
  int32_t KeyGap = 0;
  uint16_t KeyOffset = 0, ValueOffset = 0;
  bool ValueIsTable = false;
};

// A link to a further page: the row's key and its 24-byte value, whose first 64 bits are the page.
struct TRefsLinkEntry {
  std::vector<uint8_t> Key;
  uint16_t KeySize = 0;
  uint8_t Value[24] = {};
  int64_t Page() const;
};

struct TRefsTable {
  std::vector<TRefsTableRow> Rows;
  bool FirstRowEmpty = false;
  uint32_t FirstRowData = 0;
  std::unique_ptr<TRefsTableRow> TableDescr;  // the descriptor block, when the table has one
  std::unique_ptr<TRefsTableRow> Allocation;  // the slot descriptor block, when the table has one
  TRefsTableDataType DataType = tdtError;
};

struct TRefsRootTable {
  std::vector<uint8_t> RootPage;  // the 96-byte root header
  std::vector<std::vector<uint8_t>> Entries;  // the 24-byte root entries
};

struct TRefsObjectToPageEntry {
  int64_t ObjectId = 0;
  int64_t Page = 0;
  int64_t Value2 = 0;
  int64_t Value3 = 0;
};

struct TRefsObjectToPageTable {
  std::vector<TRefsObjectToPageEntry> Entries;
  std::vector<TRefsLinkEntry> LinksToPages;
  bool IsLinksToPages = false;
  // The page of the first entry with that object id, -1 when none.
  int64_t PageByObjectID(int64_t Id) const;
  void Clear();
};

class TRefsPageParser {
 public:
  static int64_t GetStartPage() { return 30; }
  static int64_t PageNumberToOffsetInBytes(int64_t Page) { return Page * int64_t(kRefsPageSize); }

  // Page 30: at least 196 bytes and its own number; Root receives the root page number.
  bool ParsePage30(const uint8_t* Data, size_t Size, int64_t& Root);
  int64_t GetFirstVolumePage(const uint8_t* Page30Data, size_t Size);
  bool ParseRootTable(const uint8_t* Data, size_t Size, TRefsRootTable& RootTable);
  bool ParseObjectToPagePage(const uint8_t* Data, size_t Size, int64_t OwnerPage, TRefsObjectToPageTable& ObjectToPage);
  bool ParseObjectToPageBuff(const uint8_t* Data, size_t Size, int64_t OwnerPage, uint64_t OffsetToTable,
                             TRefsObjectToPageTable& ObjectToPage);
  bool ParseObjectToPageTable(const TRefsTable& Table, TRefsObjectToPageTable& ObjectToPage);
  bool ParseLinksToPagesTable(const TRefsTable& Table, TRefsObjectToPageTable& ObjectToPage);
  std::unique_ptr<TRefsTable> ParseRefsTable(const uint8_t* Data, size_t Size, int64_t OwnerPage, uint64_t OffsetToTable);
  TRefsTableBlocks ParseRefsTableBySlots(const uint8_t* Data, size_t Size);
  TRefsTableBlocks ParseRefsTableByJumps(const uint8_t* Data, size_t Size);
  static bool ParseRow(const TRefsTableRow& R, TRefsRowKeyAndValue& Kv);
  static TRefsRowType GetRowType(const uint8_t* Block, size_t Size);
  std::u16string GetVolumeNameFromPage(const uint8_t* PageData, size_t Size);
  std::u16string GetVolumeNameFromBuff(const uint8_t* TableData, size_t Size);
  // At least a header; the page's object id must be ObjectID unless that is negative; Version 1.
  static bool CheckPageHeader(const uint8_t* Page, size_t Size, int64_t ObjectID);
};

// The label of a ReFS volume; empty when any step of the walk fails.
void ReadRefsVolumeLabel(TVolume& Partition, std::u16string& Label);
