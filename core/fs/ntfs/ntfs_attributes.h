// The attribute table of one MFT record: the record's own attributes, then those its
// $ATTRIBUTE_LIST places in extension records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TNTFS;

// Attribute types the reader uses.
constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrVolumeName = 0x60;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrIndexRoot = 0x90;
constexpr uint32_t kAttrIndexAllocation = 0xA0;
constexpr uint32_t kAttrBitmap = 0xB0;
constexpr uint32_t kAttrReparsePoint = 0xC0;
constexpr uint32_t kAttrLoggedUtilityStream = 0x100;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

// The name that matches every stream name in Attr_Reset.
inline constexpr std::u16string_view kAnyStreamName = u"USE_ANY_STREAM_@$@#%#$S!#%#$#";

// A non-resident attribute list is read up to this many bytes.
constexpr int64_t kMaxAttributeListBytes = 0x1400000;

// One entry of a record's attribute table.
struct TNtfs_File_Stream {
  std::u16string Name;
  uint32_t aType = 0;
  uint16_t Id = 0;
  uint16_t Flags = 0;
  int64_t Inode = 0;        // the record that holds the attribute
  int64_t SrcSector = 0;    // sector of the parsed record
  bool FromAttrList = false;
  uint16_t Offset_From_sector = 0;  // the header's offset in its record (own entries)
  bool IsResident = false;
  struct {
    uint32_t DataSize = 0;
  } Resident;
  struct {
    int64_t Start_VCN = 0;
    int64_t Base_File_Refer = 0;
    uint16_t Attr_Id = 0;
  } NonResident;
};

// The attribute table of one record, with a copy of the record it came from.
class TNtfs_File_Streams {
 public:
  explicit TNtfs_File_Streams(TNTFS* Parent) : ParentNTFS(Parent) {}

  // Fills the table from Record (Size bytes, fixed up) read at Sector as record RecordNumber.
  // False for a record without the "FILE" magic, or when the table stays empty.
  bool ParseMftRecord(const uint8_t* Record, uint32_t Size, int64_t Sector, int64_t RecordNumber);
  // Index of the first entry of the type, -1 when none.
  int32_t ADSByType(uint32_t Type) const;
  // Index of the first entry of the type and name, -1 when none.
  int32_t ADSByTypeAndName(uint32_t Type, std::u16string_view Name) const;

  int32_t Count() const { return int32_t(fStreams.size()); }
  const TNtfs_File_Stream& Stream(int32_t I) const { return fStreams[size_t(I)]; }
  const std::vector<TNtfs_File_Stream>& Streams() const { return fStreams; }
  const std::vector<uint8_t>& MainMFTRecord() const { return fMainMFTRecord; }
  void Clear();

  int32_t LastResident = 0;
  int64_t MainMFTInode = 0;
  int64_t MainMFTSector = 0;
  TNTFS* ParentNTFS;
  uint32_t Refer_Base_FILE_record = 0;

 private:
  void AddStream(const TNtfs_File_Stream& S);
  // Adds one entry per attribute-list entry of List.
  void AddAttributeList(const uint8_t* List, uint64_t Size);

  std::vector<TNtfs_File_Stream> fStreams;
  std::vector<uint8_t> fMainMFTRecord;
};

// The fields of an attribute header (all checked against the record by the caller).
struct TAttrHeader {
  uint32_t Attr_Type = 0;
  uint32_t Length = 0;
  uint8_t Resident_flag = 0;  // 0 = resident
  uint8_t Name_length = 0;
  uint16_t NameOffset = 0;
  uint16_t Flags = 0;
  uint16_t Attr_Id = 0;
};
// False when the 16-byte header does not lie inside the record.
bool ReadAttrHeader(const uint8_t* Record, uint32_t Size, uint32_t Offset, TAttrHeader& H);
// The attribute's name, cut to what lies inside the record.
std::u16string AttrName(const uint8_t* Record, uint32_t Size, uint32_t Offset, const TAttrHeader& H);
