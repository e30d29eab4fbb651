// Builds Windows Address Book files for tests. The layout is the usual one: a 120-byte header,
// the record index at 2212 with 4000 bytes reserved, five index areas of one unit each (18000
// bytes under signature B, 34000 under signature A) and the records after them. Every field can
// be overridden to make damaged files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TWabFixtureProperty {
  uint32_t Tag = 0;                   // in the record's tag list
  std::optional<uint32_t> BlockTag;   // written in the value block; Tag when unset
  std::vector<uint8_t> Value;         // the value bytes
  bool MultiValued = false;           // head of 12 bytes: tag, value count, length
  int32_t ValueCount = 0;
  std::optional<int32_t> Len;         // written length; Value.size() when unset
};

// Single-valued text, zero-terminated: 8-bit (type 30) and UTF-16 (type 31).
TWabFixtureProperty WabText8(uint16_t Id, std::string_view Text);
TWabFixtureProperty WabText16(uint16_t Id, std::u16string_view Text);
// Multi-valued text (0x101E, 0x101F): per item its length, then the zero-terminated text.
TWabFixtureProperty WabMulti8(uint16_t Id, const std::vector<std::string>& Items);
TWabFixtureProperty WabMulti16(uint16_t Id, const std::vector<std::u16string>& Items);
TWabFixtureProperty WabSysTime(uint16_t Id, uint64_t FileTime);
TWabFixtureProperty WabBinary(uint16_t Id, std::vector<uint8_t> Bytes);
TWabFixtureProperty WabLong(uint16_t Id, int32_t Value);
// Any tag with the single-valued layout and the given bytes.
TWabFixtureProperty WabRaw(uint32_t Tag, std::vector<uint8_t> Bytes);

// FILETIME of a UTC calendar time.
uint64_t WabFileTime(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0);

struct TWabFixtureRecord {
  int32_t Displayed = 1;
  int32_t RecType = 1;
  int32_t RecId = 0;
  std::vector<TWabFixtureProperty> Properties;
  // Header fields of a damaged record; the consistent value when unset.
  std::optional<int32_t> OpCount, Mystery4, Mystery5, Mystery6, DataLen;
  // Bytes after the last property, counted into the value block.
  std::vector<uint8_t> Padding;
};

struct TWabFixtureFile {
  bool SignatureB = false;
  std::vector<TWabFixtureRecord> Records;
  int32_t IndexCapacity = 4000;
  // Record-index descriptor fields of a damaged file; the consistent value when unset.
  std::optional<int32_t> IndexUsed, IndexCount, IndexOffset;
  // Further index entries (record offsets) after those of Records.
  std::vector<int32_t> ExtraIndexOffsets;
  // Fill the five further index areas with this many entries each (the carver checks them).
  int32_t AreaEntries = 0;
};

// Bytes of one index-area unit and of one entry in those areas for the signature.
int32_t WabIndexUnit(bool SignatureB);
int32_t WabAreaEntrySize(bool SignatureB);
// Offset of the first record: after the header area, the record index and the five areas.
int64_t WabFirstRecordOffset(const TWabFixtureFile& File);

// The file's bytes; RecordOffsets (when given) receives where each record was placed.
std::vector<uint8_t> BuildWabFile(const TWabFixtureFile& File, std::vector<int64_t>* RecordOffsets = nullptr);
// One record's bytes (header, tags, value block), as BuildWabFile places it.
std::vector<uint8_t> BuildWabRecord(const TWabFixtureRecord& Record);
