/*
 * Turns an MFT record into a table of attributes, and table entries into resident bytes or run
 * lists. ParseMftRecord walks the headers of its own copy of the record, then adds the entries of
 * any attribute list it met. Attr_Reset selects entries by type and name, lets Attr_Reset_One
 * locate each header in that copy or in an extension record read on demand, and merges the extents
 * in VCN order. Attr_Reset_Internal decodes a single header for both stages. Parsing a
 * non-resident attribute list therefore already needs the parent TNTFS.
 */
#include "core/fs/ntfs/ntfs_attributes.h"

#include <algorithm>
#include <cstring>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/fs/ntfs/ntfs_record.h"

namespace {

constexpr uint64_t kListEntryHead = 26;

std::u16string LoadName(const uint8_t* P, uint64_t Chars) {
  std::u16string s(size_t(Chars), u'\0');
  for (uint64_t i = 0; i < Chars; ++i) s[size_t(i)] = char16_t(LoadU16LE(P + 2 * i));
  return s;
}

bool SameName(std::u16string_view A, std::u16string_view B) {
  // The wildcard counts only as the requested name B; a stream in A that happens to carry that
  // text gets no special treatment.
  return B == kAnyStreamName || A == B;
}

// The lowest VCN of a non-resident attribute header inside the record (0 for a resident one).
int64_t HeaderFirstVcn(const uint8_t* R, uint32_t Size, uint32_t O, const TAttrHeader& H) {
  // The VCN occupies bytes 16 to 23 of the header, so a header cut off before byte 24 also yields
  // 0.
  if (H.Resident_flag == 0 || uint64_t(O) + 24 > Size) return 0;
  return int64_t(LoadU64LE(R + O + 16));
}

}  // namespace

bool ReadAttrHeader(const uint8_t* R, uint32_t Size, uint32_t O, TAttrHeader& H) {
  // The sum is taken in 64 bits so that an offset near 2^32 cannot wrap round and pass the check.
  if (R == nullptr || uint64_t(O) + 16 > Size) return false;
  H.Attr_Type = LoadU32LE(R + O);
  H.Length = LoadU32LE(R + O + 4);
  H.Resident_flag = R[O + 8];
  H.Name_length = R[O + 9];
  H.NameOffset = LoadU16LE(R + O + 10);
  H.Flags = LoadU16LE(R + O + 12);
  H.Attr_Id = LoadU16LE(R + O + 14);
  return true;
}

std::u16string AttrName(const uint8_t* R, uint32_t Size, uint32_t O, const TAttrHeader& H) {
  if (H.Name_length == 0) return std::u16string();
  const uint64_t start = uint64_t(O) + H.NameOffset;
  if (start >= Size) return std::u16string();
  // Name_length counts 16-bit units, not bytes: with 5 bytes left in the record at most 2
  // characters are loaded.
  const uint64_t chars = std::min<uint64_t>(H.Name_length, (Size - start) / 2);
  return LoadName(R + start, chars);
}

void TNtfs_File_Streams::Clear() {
  fStreams.clear();
  fMainMFTRecord.clear();
  LastResident = 0;
  MainMFTInode = 0;
  MainMFTSector = 0;
  Refer_Base_FILE_record = 0;
}

int32_t TNtfs_File_Streams::ADSByType(uint32_t Type) const {
  for (size_t i = 0; i < fStreams.size(); ++i)
    if (fStreams[i].aType == Type) return int32_t(i);
  return -1;
}

int32_t TNtfs_File_Streams::ADSByTypeAndName(uint32_t Type, std::u16string_view Name) const {
  for (size_t i = 0; i < fStreams.size(); ++i)
    if (fStreams[i].aType == Type && fStreams[i].Name == Name) return int32_t(i);
  return -1;
}

// Keeps the record's own attributes in front, in record order, and list entries behind them.
// LastResident is the number of own entries, resident or not, and so the place where the next one
// is inserted.
void TNtfs_File_Streams::AddStream(const TNtfs_File_Stream& S) {
  if (S.aType == kAttrEnd) return;
  if (S.FromAttrList) {
    if (MainMFTInode == 0 && S.aType == kAttrFileName) {
      // A record read by sector learns its own number from its list.
      MainMFTInode = S.Inode;
      return;
    }
    // The record's own attributes are already in the table.
    if (S.Inode == MainMFTInode) return;
    // Such an entry has no header offset; Attr_Reset_One must find the header in record Inode by
    // type, name, start VCN and id.
    fStreams.push_back(S);
    return;
  }
  fStreams.insert(fStreams.begin() + LastResident, S);
  ++LastResident;
}

void TNtfs_File_Streams::AddAttributeList(const uint8_t* L, uint64_t Size) {
  uint64_t p = 0;
  // Every accepted entry is at least 26 bytes long, so p advances on each round and the loop ends.
  // A damaged entry stops the walk, but the entries before it stay in the table.
  while (p + kListEntryHead <= Size) {
    const uint64_t len = LoadU16LE(L + p + 4);
    // An entry must hold its head and lie inside the list.
    if (len < kListEntryHead || len > Size - p) break;
    const uint64_t nameChars = L[p + 6];
    // The name is taken from directly behind the 26-byte head: 4 characters need an entry of at
    // least 34 bytes.
    if (kListEntryHead + 2 * nameChars > len) break;
    TNtfs_File_Stream s;
    s.aType = LoadU32LE(L + p);
    s.FromAttrList = true;
    s.NonResident.Start_VCN = int64_t(LoadU64LE(L + p + 8));
    // The low 48 bits of a file reference are the record number and the top 16 its sequence
    // number: 0x0005000000000027 gives record 39.
    s.Inode = int64_t(LoadU64LE(L + p + 16) & 0xFFFFFFFFFFFFull);
    s.Id = LoadU16LE(L + p + 24);
    s.NonResident.Attr_Id = s.Id;
    s.NonResident.Base_File_Refer = MainMFTInode;
    s.Name = LoadName(L + p + kListEntryHead, nameChars);
    AddStream(s);
    p += len;
  }
}

bool TNtfs_File_Streams::ParseMftRecord(const uint8_t* Record, uint32_t Size, int64_t Sector, int64_t RecordNumber) {
  // Record must not point into this table's own copy, because Clear empties that copy before it is
  // filled again.
  Clear();
  if (Record == nullptr || Size < 48) return false;
  fMainMFTRecord.assign(Record, Record + Size);
  MainMFTInode = RecordNumber;
  MainMFTSector = Sector;
  const uint8_t* R = fMainMFTRecord.data();
  const TMftRecordHeader head = ReadMftRecordHeader(R, Size);
  Refer_Base_FILE_record = uint32_t(head.BaseRecord);
  if (head.Magic != kFileRecordMagic) {
    LogEvent(lcNTFS, 0, 0, erDebug,
             FormatStr(u"Parsing MFT Record. FileRecord.Magic_number<>FILE_REC_TYPE. Inode: %d", {RecordNumber}));
    return false;
  }
  // List values wait here until the walk has ended, so that all own attributes are in the table
  // before the first list entry is added.
  std::vector<std::vector<uint8_t>> lists;
  uint32_t o = head.FirstAttribute;
  while (uint64_t(o) + 16 <= Size) {
    TAttrHeader h;
    if (!ReadAttrHeader(R, Size, o, h) || h.Attr_Type == kAttrEnd) break;
    // A zero length would keep the walk on the same header for ever, and a length past the
    // record's end would lead it outside. Size - o cannot underflow, since the loop condition
    // leaves at least 16 bytes.
    if (h.Length == 0 || h.Length > Size - o) break;
    TNtfs_File_Stream s;
    s.aType = h.Attr_Type;
    s.Id = h.Attr_Id;
    s.Flags = h.Flags;
    s.Inode = RecordNumber;
    s.SrcSector = Sector;
    s.Offset_From_sector = uint16_t(o);
    s.IsResident = h.Resident_flag == 0;
    s.Name = AttrName(R, Size, o, h);
    if (s.IsResident && uint64_t(o) + 20 <= Size) s.Resident.DataSize = LoadU32LE(R + o + 16);
    if (!s.IsResident) s.NonResident.Start_VCN = HeaderFirstVcn(R, Size, o, h);
    AddStream(s);
    if (h.Attr_Type == kAttrAttributeList) {
      std::vector<uint8_t> value;
      if (s.IsResident) {
        if (uint64_t(o) + 22 <= Size) {
          const uint64_t vo = uint64_t(o) + LoadU16LE(R + o + 20);
          const uint64_t vl = LoadU32LE(R + o + 16);
          // The value is cut at the record's end, so a wrong length in the header cannot make the
          // copy read beyond it.
          if (vo < Size) value.assign(R + vo, R + vo + std::min<uint64_t>(vl, Size - vo));
        }
      } else if (ParentNTFS != nullptr) {
        TLCNarray lcn;
        bool valid = true;
        // Read through a handle over the list's own runs.
        if (!ParentNTFS->DescribeAttribute(R, Size, o, lcn, valid)) return false;
        THandle hf = ParentNTFS->ResetFileExEx(lcn);
        // The size comes from the disk; bounding it between 0 and the limit keeps a damaged header
        // from asking for a huge buffer.
        const int64_t size = std::min<int64_t>(std::max<int64_t>(ParentNTFS->GetFileSize(hf), 0), kMaxAttributeListBytes);
        value.assign(size_t(size), 0);
        int64_t got = size > 0 ? ParentNTFS->BlockRead(hf, value.data(), uint32_t(size)) : 0;
        ParentNTFS->CloseFile(hf);
        // A list read only in part fails the whole parse, since its missing entries would go
        // unnoticed. The own attributes added so far remain in the table.
        if (got != size) return false;
      }
      lists.push_back(std::move(value));
    }
    o += h.Length;
  }
  for (const auto& l : lists) AddAttributeList(l.data(), l.size());
  return !fStreams.empty();
}

bool TNTFS::DescribeAttribute(const uint8_t* Record, uint32_t Size, uint32_t Offset, TLCNarray& Lcn, bool& RunsValid) {
  return Attr_Reset_Internal(Record, Size, Offset, Lcn, RunsValid);
}

// Decodes the header at O into Lcn: a resident value is copied out, a non-resident one gives its
// sizes and runs. The result tells whether the header was usable and RunsValid whether its run
// list was, so callers have to look at both.
bool TNTFS::Attr_Reset_Internal(const uint8_t* R, uint32_t Size, uint32_t O, TLCNarray& Lcn, bool& RunsValid) {
  RunsValid = true;
  TAttrHeader h;
  if (!ReadAttrHeader(R, Size, O, h) || h.Length < 16 || h.Length > Size - O) return false;
  Lcn.Attributes = h.Flags;
  if (h.Resident_flag == 0) {
    if (uint64_t(O) + 22 > Size) return false;
    const uint64_t vl = LoadU32LE(R + O + 16);
    const uint64_t vo = LoadU16LE(R + O + 20);
    const uint64_t at = uint64_t(O) + vo;
    // With a 1024-byte record, a value at 1000 and a stated length of 100, n is 24; the sizes set
    // below report this cut length and not the stated one.
    const uint64_t n = at >= Size ? 0 : std::min<uint64_t>(vl, Size - at);
    Lcn.IsResident = true;
    Lcn.DataOffset = uint16_t(vo);
    Lcn.OffsetFromSector = uint16_t(std::min<uint64_t>(at, 0xFFFF));
    Lcn.DataSize = uint32_t(n);
    Lcn.ResidentData.assign(R + at, R + at + n);
    Lcn.Real_size_attr = Lcn.Alloc_size_attr = Lcn.Init_data_size = int64_t(n);
    return true;
  }
  // The last of the three sizes read below ends at byte 64 of the header.
  if (uint64_t(O) + 64 > Size) return false;
  const uint32_t runOffset = LoadU16LE(R + O + 32);
  if (runOffset > h.Length) return false;
  // The run list may extend to the end of the attribute or of the record, whichever comes first.
  const int64_t count = std::min<int64_t>(int64_t(h.Length) - runOffset, int64_t(Size) - O - runOffset);
  if (count < 0) return false;
  int64_t firstVcn = int64_t(LoadU64LE(R + O + 16));
  int64_t lastVcn = int64_t(LoadU64LE(R + O + 24));
  Lcn.IsResident = false;
  Lcn.DataSize = 0;
  Lcn.Packed_Unit_Size = LoadU16LE(R + O + 34);
  Lcn.Alloc_size_attr = int64_t(LoadU64LE(R + O + 40));
  Lcn.Real_size_attr = int64_t(LoadU64LE(R + O + 48));
  Lcn.Init_data_size = int64_t(LoadU64LE(R + O + 56));
  const int64_t cs = fClusterSize;
  if (cs > 0) {
    int64_t clusters = 0;
    // An empty attribute has first VCN 0 and last VCN -1, which gives 0 clusters and is not taken
    // for damage. An overflowing difference becomes -1 and is.
    if (__builtin_sub_overflow(lastVcn, firstVcn, &clusters) || __builtin_add_overflow(clusters, 1, &clusters))
      clusters = -1;
    if (clusters < 0) {
      // A damaged header: the VCNs are rebuilt from the sizes when two of them agree.
      const int64_t a = Lcn.Alloc_size_attr / cs, r = Lcn.Real_size_attr / cs, i = Lcn.Init_data_size / cs;
      if (a == r || i == r || i == a) {
        clusters = i;
        if (firstVcn > clusters || firstVcn < -1) firstVcn = 0;
        if (lastVcn > clusters || lastVcn < -1) lastVcn = clusters;
      }
    }
  }
  if (firstVcn < 0) firstVcn = 0;
  ParseRunList(R + O + runOffset, count, firstVcn, RunGeometry(), Lcn.LCN, RunsValid);
  return true;
}

// Fills Lcn from one table entry. Own entries are decoded from the table's copy of the record;
// list entries need their extension record read, fixed up and searched first.
bool TNTFS::Attr_Reset_One(const TNtfs_File_Streams& Table, int32_t Index, TLCNarray& Lcn) {
  if (Index < 0 || Index >= Table.Count()) return false;
  const TNtfs_File_Stream& s = Table.Stream(Index);
  bool valid = true;
  bool ok = false;
  if (!s.FromAttrList) {
    const auto& rec = Table.MainMFTRecord();
    Lcn.DataSector = Table.MainMFTSector;
    Lcn.DataInode = Table.MainMFTInode;
    ok = Attr_Reset_Internal(rec.data(), uint32_t(rec.size()), s.Offset_From_sector, Lcn, valid);
  } else {
    std::vector<uint8_t> rec(fRecordSize);
    if (!GetRecordWithFixUp(s.Inode, rec.data(), fRecordSize)) {
      Lcn.ErrorCode = lcn_error_file_from_attrlist_invalid;
      LogEvent(lcNTFS, 0, 0, erDebug,
               FormatStr(u"Attr_Reset_One fail for attr: %d file at sector: %d", {int64_t(s.aType), Inode2Sector(s.Inode)}));
      return false;
    }
    // The extension record must belong to this file and hold this very extent; anything else
    // would splice another stream into the data.
    const TMftRecordHeader head = ReadMftRecordHeader(rec.data(), fRecordSize);
    // Offsets of the first header matching in type, name and start VCN, and of the first that
    // matches in id as well; -1 means none yet.
    int64_t found = -1, foundById = -1;
    if (head.Magic == kFileRecordMagic && int64_t(head.BaseRecord) == Table.MainMFTInode) {
      uint32_t o = head.FirstAttribute;
      while (uint64_t(o) + 16 <= fRecordSize) {
        TAttrHeader h;
        if (!ReadAttrHeader(rec.data(), fRecordSize, o, h) || h.Attr_Type == kAttrEnd) break;
        if (h.Length == 0 || h.Length > fRecordSize - o) break;
        if (h.Attr_Type == s.aType && AttrName(rec.data(), fRecordSize, o, h) == s.Name &&
            HeaderFirstVcn(rec.data(), fRecordSize, o, h) == s.NonResident.Start_VCN) {
          if (found < 0) found = o;
          if (h.Attr_Id == s.Id && foundById < 0) foundById = o;
        }
        o += h.Length;
      }
    }
    // The match by id wins; without one, the first header that agrees in everything else is still
    // accepted.
    if (foundById >= 0) found = foundById;
    if (found < 0) {
      Lcn.ErrorCode = lcn_error_file_from_attrlist_invalid;
      LogEvent(lcNTFS, 0, 0, erDebug,
               FormatStr(u"Attr_Reset_One fail for attr: %d file at sector: %d", {int64_t(s.aType), Inode2Sector(s.Inode)}));
      return false;
    }
    Lcn.DataSector = Inode2Sector(s.Inode);
    Lcn.DataInode = s.Inode;
    ok = Attr_Reset_Internal(rec.data(), fRecordSize, uint32_t(found), Lcn, valid);
  }
  // Damaged runs do not make the call fail: the runs that were decoded stay in Lcn, and the flag
  // and error code tell the caller about the rest.
  if (ok && !valid) {
    Lcn.AllFilesValid = false;
    Lcn.ErrorCode = lcn_error_other;
  }
  return ok;
}

// Gathers all extents of the matching attribute into Lcn. True means at least one entry could be
// read; only AllFilesValid says that every matching entry was read with valid runs.
bool TNTFS::Attr_Reset(const TNtfs_File_Streams& Table, uint32_t Type, TLCNarray& Lcn, std::u16string_view Name) {
  Lcn = TLCNarray{};
  bool any = false, all = true, haveRuns = false, broken = false;
  // A non-resident attribute without runs (an empty file) still gives its sizes.
  TLCNarray firstDescribed;
  bool haveFirst = false;
  for (int32_t i = 0; i < Table.Count(); ++i) {
    const TNtfs_File_Stream& s = Table.Stream(i);
    if (s.aType != Type || !SameName(s.Name, Name)) continue;
    TLCNarray one;
    // Attr_Reset_One only ever clears this flag, so it has to be set beforehand.
    one.AllFilesValid = true;
    if (!Attr_Reset_One(Table, i, one)) {
      all = false;
      if (one.ErrorCode != lcn_error_none) Lcn.ErrorCode = one.ErrorCode;
      continue;
    }
    any = true;
    if (!one.AllFilesValid) {
      all = false;
      broken = true;
    }
    // A resident value replaces what was gathered before it. With haveRuns false again, a later
    // extent that has runs replaces it in turn and is not appended to it.
    if (one.IsResident) {
      Lcn = std::move(one);
      haveRuns = false;
      continue;
    }
    if (!haveRuns) {
      if (one.LCN.empty()) {
        // Only the first extent without runs is kept, as a fallback for the case that no entry
        // brings runs or a resident value.
        if (!haveFirst) firstDescribed = one;
        haveFirst = true;
        continue;
      }
      // The move overwrites all of Lcn, so the error code left by an entry that failed earlier is
      // carried across it.
      TLCNarray_Error_Codes code = Lcn.ErrorCode;
      Lcn = std::move(one);
      Lcn.ErrorCode = code;
      haveRuns = true;
      continue;
    }
    // The sizes live in the extent that starts at VCN 0.
    if (!one.LCN.empty() && one.LCN.front().StartSize == 0 && Lcn.LCN.front().StartSize != 0) {
      Lcn.Alloc_size_attr = one.Alloc_size_attr;
      Lcn.Real_size_attr = one.Real_size_attr;
      Lcn.Init_data_size = one.Init_data_size;
      Lcn.Attributes = one.Attributes;
      Lcn.Packed_Unit_Size = one.Packed_Unit_Size;
    }
    // Extents are appended in table order here and sorted by StartSize after the loop.
    Lcn.LCN.insert(Lcn.LCN.end(), one.LCN.begin(), one.LCN.end());
  }
  if (!haveRuns && !Lcn.IsResident && haveFirst) {
    TLCNarray_Error_Codes code = Lcn.ErrorCode;
    Lcn = std::move(firstDescribed);
    Lcn.ErrorCode = code;
  }
  // Extents listed out of order still read in data order.
  std::stable_sort(Lcn.LCN.begin(), Lcn.LCN.end(), [](const TLCN& a, const TLCN& b) { return a.StartSize < b.StartSize; });
  Lcn.AllFilesValid = any && all;
  if (broken && Lcn.ErrorCode == lcn_error_none) Lcn.ErrorCode = lcn_error_other;
  return any;
}

bool TNTFS::GetStandartInfoStreams(const TNtfs_File_Streams& Table, STANDARD_INFORMATION& Info) const {
  Info = STANDARD_INFORMATION{};
  const int32_t i = Table.ADSByType(kAttrStandardInformation);
  if (i < 0) return false;
  const TNtfs_File_Stream& s = Table.Stream(i);
  // An entry from the attribute list has no header offset in this record, and the offset
  // arithmetic below holds only for a resident header.
  if (s.FromAttrList || !s.IsResident) return false;
  const auto& rec = Table.MainMFTRecord();
  const uint64_t o = s.Offset_From_sector;
  if (o + 22 > rec.size()) return false;
  const uint64_t at = o + LoadU16LE(rec.data() + o + 20);
  // The last field read starts at 64 and takes 8 bytes. The shorter 48-byte form of the attribute
  // therefore gives false, with Info left zeroed.
  if (s.Resident.DataSize < 72 || at + 72 > rec.size()) return false;
  const uint8_t* p = rec.data() + at;
  // Joins the two little-endian halves of a time stamp, the low one first.
  auto ft = [&](int off) {
    FILETIME t;
    t.dwLowDateTime = LoadU32LE(p + off);
    t.dwHighDateTime = LoadU32LE(p + off + 4);
    return t;
  };
  Info.C_Time = ft(0);
  Info.A_Time = ft(8);
  Info.M_Time = ft(16);
  Info.R_Time = ft(24);
  Info.DOS_ATTR = LoadU32LE(p + 32);
  Info.Max_Numb_Ver = LoadU32LE(p + 36);
  Info.Version_Numb = LoadU32LE(p + 40);
  Info.Class_Id = LoadU32LE(p + 44);
  Info.W2K_Owner_Id = LoadU32LE(p + 48);
  Info.W2K_Security_Id = LoadU32LE(p + 52);
  Info.W2K_Quota_Charged = LoadU64LE(p + 56);
  Info.W2K_USN = LoadU64LE(p + 64);
  return true;
}
