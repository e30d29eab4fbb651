#include "formats/wab_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <string>

#include "core/base/log.h"
#include "core/platform/codepage.h"

namespace {

// Which field a property identifier fills.
enum TFieldKind { fkNone, fkText, fkList, fkDate, fkEntryId, fkGender };

struct TFieldRef {
  TFieldKind Kind = fkNone;
  std::u16string* Text = nullptr;
  TWideStringDynArray* List = nullptr;
  TDateTime* Date = nullptr;
};

TFieldRef FieldOf(uint16_t Id, TWAB_Record_fields& c) {
  auto text = [](std::u16string& s) { return TFieldRef{fkText, &s, nullptr, nullptr}; };
  auto list = [](TWideStringDynArray& l) { return TFieldRef{fkList, nullptr, &l, nullptr}; };
  auto date = [](TDateTime& d) { return TFieldRef{fkDate, nullptr, nullptr, &d}; };
  switch (Id) {
    case 0x0FFF: return TFieldRef{fkEntryId};
    case 0x3001: return text(c.Name.Display);
    case 0x3002: return text(c.Name.MailAddress_Send_Method);
    case 0x3003: return text(c.Name.MailAddress);
    case 0x3004: return text(c.Other.Notes);
    case 0x3008: return date(c.Personal.Last_modify_of_dates);
    case 0x3A06: return text(c.Name.First);
    case 0x3A08: return text(c.Business.Phone);
    case 0x3A09: return text(c.Home.Phone);
    case 0x3A11: return text(c.Name.Last);
    case 0x3A16: return text(c.Business.Company);
    case 0x3A17: return text(c.Business.Job_Title);
    case 0x3A18: return text(c.Business.Department);
    case 0x3A19: return text(c.Business.Office);
    case 0x3A1C: return text(c.Home.Mobile);
    case 0x3A21: return text(c.Business.Pager);
    case 0x3A24: return text(c.Business.Fax);
    case 0x3A25: return text(c.Home.Fax);
    case 0x3A26: return text(c.Business.Country);
    case 0x3A27: return text(c.Business.City);
    case 0x3A28: return text(c.Business.State_Province);
    case 0x3A29: return text(c.Business.Street_Address);
    case 0x3A2A: return text(c.Business.Zip_Code);
    case 0x3A41: return date(c.Personal.Anniversary);
    case 0x3A42: return date(c.Personal.Birthday);
    case 0x3A44: return text(c.Name.Middle);
    case 0x3A45: return text(c.Name.Title);
    case 0x3A48: return text(c.Personal.Spouse);
    case 0x3A4D: return TFieldRef{fkGender};
    case 0x3A4F: return text(c.Name.Nickname);
    case 0x3A50: return text(c.Home.Web_Page);
    case 0x3A51: return text(c.Business.Web_Page);
    case 0x3A54: return list(c.Name.EMailAddresses_Send_Method);
    case 0x3A56: return list(c.Name.EMailAddresses);
    case 0x3A58: return list(c.Personal.Children);
    case 0x3A59: return text(c.Home.City);
    case 0x3A5A: return text(c.Home.Country);
    case 0x3A5B: return text(c.Home.Zip_Code);
    case 0x3A5C: return text(c.Home.State_Province);
    case 0x3A5D: return text(c.Home.Street_Address);
    case 0x8000: return list(c.Other.Conferencing);
    case 0x800A: return text(c.Business.IP_Phone);
    default: return {};
  }
}

bool IsMultiValued(uint16_t Type) { return Type == PT_MV_STRING8 || Type == PT_MV_UNICODE || Type == PT_MV_BINARY; }

bool IsSingleValued(uint16_t Type) {
  switch (Type) {
    case PT_I2: case PT_LONG: case PT_BOOLEAN: case PT_OBJECT: case PT_STRING8:
    case PT_UNICODE: case PT_SYSTIME: case PT_CLSID: case PT_BINARY:
      return true;
    default:
      return false;
  }
}

// 8-bit text from Begin up to its terminating zero, never past End.
std::u16string Text8(const uint8_t* Begin, const uint8_t* End) {
  const void* zero = std::memchr(Begin, 0, static_cast<size_t>(End - Begin));
  const uint8_t* stop = zero ? static_cast<const uint8_t*>(zero) : End;
  return CodePageToWide(CP_ACP, std::string_view(reinterpret_cast<const char*>(Begin), static_cast<size_t>(stop - Begin)));
}

// UTF-16 text from Begin up to its terminating zero character, never past End (an odd last
// byte is dropped).
std::u16string Text16(const uint8_t* Begin, const uint8_t* End) {
  std::u16string s;
  for (const uint8_t* p = Begin; End - p >= 2; p += 2) {
    const char16_t ch = static_cast<char16_t>(p[0] | p[1] << 8);
    if (ch == 0) break;
    s.push_back(ch);
  }
  return s;
}

int CurrentUtcYear() {
  using namespace std::chrono;
  const year_month_day ymd{floor<days>(system_clock::now())};
  return static_cast<int>(ymd.year());
}

// A FILETIME (100 ns since 1601, UTC) as a contact date; false when it does not convert or
// lies after the end of the current year (a date from a damaged record).
bool FileTimeToContactDate(uint64_t FileTime, TDateTime& Value) {
  if (FileTime >= 0x8000000000000000ULL) return false;  // the conversion refuses these
  const uint64_t ms = FileTime / 10000;
  const int64_t days = static_cast<int64_t>(ms / 86400000);
  const uint64_t msOfDay = ms % 86400000;
  // 1601-01-01 is 109205 days before 1899-12-30.
  TDateTime whole = static_cast<double>(days - 109205);
  TContactDate p;
  if (!DecodeContactDate(whole, p)) return false;
  if (p.Year >= CurrentUtcYear() + 1) return false;
  p.Hour = static_cast<int>(msOfDay / 3600000);
  p.Minute = static_cast<int>(msOfDay / 60000 % 60);
  p.Second = static_cast<int>(msOfDay / 1000 % 60);
  p.Millisecond = static_cast<int>(msOfDay % 1000);
  return EncodeContactDate(p, Value);
}

// Reads Count bytes into Out, growing it as the bytes arrive: a stream that claims more than
// it holds cannot make a hostile length allocate gigabytes up front.
bool ReadGrowing(TStream& Stream, int64_t Count, std::vector<uint8_t>& Out) {
  constexpr int64_t kStep = 1 << 20;
  Out.clear();
  while (static_cast<int64_t>(Out.size()) < Count) {
    const int64_t done = static_cast<int64_t>(Out.size());
    const int64_t n = std::min(kStep, Count - done);
    Out.resize(static_cast<size_t>(done + n));
    if (!Stream.ReadBuffer(Out.data() + done, n)) return false;
  }
  return true;
}

// A real book copies each of its bytes once; records that fail may copy this many times the
// stream's size (plus a little for tiny streams) before the rest are refused.
constexpr int64_t kRecordBudgetFactor = 4;
constexpr int64_t kRecordBudgetExtra = 1 << 20;

std::u16string AsciiNumber(int64_t N) {
  const std::string s = std::to_string(N);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

void WAB_FreeRecord(TWAB_Record& Rec) {
  Rec.opList.clear();
  Rec.opList.shrink_to_fit();
  Rec.Data.clear();
  Rec.Data.shrink_to_fit();
  Rec.SubRecs.clear();
  Rec.SubRecs.shrink_to_fit();
}

bool WAB_ReadAt(TStream& Stream, int64_t Offset, int64_t Count, void* Buffer) {
  if (Offset < 0 || Count < 0) return false;
  if (Stream.Seek(Offset, soBeginning) != Offset) return false;
  return Stream.ReadBuffer(Buffer, Count);
}

int64_t WAB_ParseSubRec(const std::vector<uint8_t>& Data, int64_t Pos, int64_t Limit, int32_t Tag, TSubRecRef& SubRec) {
  const int64_t dataLen = static_cast<int64_t>(Data.size());
  if (Pos < 0 || Pos + 4 > dataLen) return 0;
  if (LoadLE32(Data.data() + Pos) != Tag) return 0;
  SubRec = TSubRecRef{};
  const uint32_t tag = static_cast<uint32_t>(Tag);
  SubRec.OpType.aType = static_cast<uint16_t>(tag & 0xFFFF);
  SubRec.OpType.Code = static_cast<uint16_t>(tag >> 16);
  int64_t head;
  if (IsSingleValued(SubRec.OpType.aType)) {
    head = 8;
  } else if (IsMultiValued(SubRec.OpType.aType)) {
    head = 12;
  } else {
    return 0;
  }
  // The head must lie inside the block before its fields are read.
  if (!(Pos + head < Limit) || Pos + head > dataLen) return 0;
  if (head == 12) {
    SubRec.aCnt = LoadLE32(Data.data() + Pos + 4);
    SubRec.Len = LoadLE32(Data.data() + Pos + 8);
  } else {
    SubRec.Len = LoadLE32(Data.data() + Pos + 4);
  }
  if (SubRec.Len <= 0 || SubRec.Len > Limit - Pos) return 0;
  if (Pos + head + SubRec.Len > dataLen) return 0;
  SubRec.Data = Pos + head;
  return head + SubRec.Len;
}

namespace {

// What keeps one parse of a stream linear in its size whatever its index lists: records are
// refused when they overlap one already accepted (no real book has such records; a crafted
// one makes every record claim most of the file), and the bytes copied for records that fail
// later are taken from a budget of a few times the stream's size.
struct TRecordGuard {
  std::map<int64_t, int64_t> Accepted;  // start -> end of every record accepted
  int64_t Budget = 0;                    // bytes that may still be copied
  int64_t OverBudget = 0;                // records refused for want of budget

  bool Overlaps(int64_t Start, int64_t End) const {
    auto next = Accepted.upper_bound(Start);
    if (next != Accepted.end() && next->first < End) return true;
    return next != Accepted.begin() && std::prev(next)->second > Start;
  }
};

bool ReadRecord(TStream& Stream, int64_t Offset, TWAB_Record& Rec, TRecordGuard* Guard) {
  Rec = TWAB_Record{};
  uint8_t raw[kWabRecHeaderSize];
  if (!WAB_ReadAt(Stream, Offset, sizeof raw, raw)) return false;
  Rec.Head = LoadRecHeader(raw);
  if (!RecHeaderPlausible(Rec.Head)) return false;
  const int64_t opCount = Rec.Head.OpCount;
  const int64_t dataLen = Rec.Head.DataLen;
  // Nothing is allocated for bytes the stream does not hold.
  const int64_t size = Stream.GetSize();
  const int64_t end = Offset + kWabRecHeaderSize + 4 * opCount + dataLen;
  if (size < 0 || end > size) return false;
  if (Guard != nullptr && Guard->Overlaps(Offset, end)) return false;
  // The value block begins with the first tag of the list: looked at before anything is copied.
  uint8_t firstTag[4], firstValueTag[4];
  if (!Stream.ReadBuffer(firstTag, 4)) return false;
  if (!WAB_ReadAt(Stream, Offset + kWabRecHeaderSize + 4 * opCount, 4, firstValueTag)) return false;
  if (std::memcmp(firstTag, firstValueTag, 4) != 0) return false;
  if (Guard != nullptr) {
    if (end - Offset > Guard->Budget) {
      ++Guard->OverBudget;
      return false;
    }
    Guard->Budget -= end - Offset;
  }
  if (Stream.Seek(Offset + kWabRecHeaderSize, soBeginning) != Offset + kWabRecHeaderSize) return false;
  std::vector<uint8_t> tags(static_cast<size_t>(4 * opCount));
  if (!Stream.ReadBuffer(tags.data(), static_cast<int64_t>(tags.size()))) return false;
  Rec.opList.resize(static_cast<size_t>(opCount));
  for (int64_t i = 0; i < opCount; ++i) Rec.opList[static_cast<size_t>(i)] = LoadLE32(tags.data() + 4 * i);
  if (!ReadGrowing(Stream, dataLen, Rec.Data)) {
    WAB_FreeRecord(Rec);
    return false;
  }
  Rec.SubRecs.resize(static_cast<size_t>(opCount));
  int64_t pos = 0;
  for (int64_t i = 0; i < opCount; ++i) {
    // Every property still to come needs at least 12 bytes.
    const int64_t limit = dataLen - (opCount - i - 1) * 12;
    const int64_t n = WAB_ParseSubRec(Rec.Data, pos, limit, Rec.opList[static_cast<size_t>(i)], Rec.SubRecs[static_cast<size_t>(i)]);
    if (n == 0) {
      WAB_FreeRecord(Rec);
      return false;
    }
    pos += n;
  }
  if (Guard != nullptr) Guard->Accepted.emplace(Offset, end);
  return true;
}

}  // namespace

bool WAB_ReadRecord(TStream& Stream, int64_t Offset, TWAB_Record& Rec) { return ReadRecord(Stream, Offset, Rec, nullptr); }

TWideStringDynArray WAB_ReadMultiStrings(int Kind, const TSubRecRef& SubRec, const std::vector<uint8_t>& Data) {
  TWideStringDynArray list;
  const int64_t begin = SubRec.Data;
  const int64_t end = SubRec.Data + SubRec.Len;
  if (begin < 0 || SubRec.Len < 0 || end > static_cast<int64_t>(Data.size())) return list;
  int64_t pos = begin;
  // The list grows item by item: a hostile count allocates nothing.
  for (int32_t k = 0; k < SubRec.aCnt && end - pos >= 4; ++k) {
    const int64_t len = LoadLE32(Data.data() + pos);
    const int64_t text = pos + 4;
    if (len < 0 || len > end - text) break;
    const uint8_t* b = Data.data() + text;
    list.push_back(Kind == 1 ? Text8(b, b + len) : Text16(b, b + len));
    pos = text + len;
  }
  return list;
}

bool WAB_ApplySubRec(uint16_t ValueType, const TSubRecRef& SubRec, const std::vector<uint8_t>& Data,
                     TWAB_Record_fields& Contact) {
  try {
    if (SubRec.Data < 0 || SubRec.Len <= 0 || SubRec.Data + SubRec.Len > static_cast<int64_t>(Data.size())) return false;
    if (ValueType == PT_BOOLEAN || ValueType == PT_OBJECT || ValueType == PT_CLSID || ValueType == PT_MV_BINARY) return false;
    const uint8_t* v = Data.data() + SubRec.Data;
    const uint8_t* vEnd = v + SubRec.Len;
    const TFieldRef field = FieldOf(SubRec.OpType.Code, Contact);
    switch (field.Kind) {
      case fkNone:
        return false;
      case fkEntryId: {
        // A short value is zero-extended.
        uint8_t b[4] = {0, 0, 0, 0};
        std::memcpy(b, v, static_cast<size_t>(SubRec.Len < 4 ? SubRec.Len : 4));
        const int32_t id = LoadLE32(b);
        Contact.Other.Entry_ID = id < 0 ? 0 : id;
        return true;
      }
      case fkGender:
        Contact.Personal.Gender = v[0];
        return true;
      case fkText:
        if (ValueType == PT_STRING8) {
          *field.Text = Text8(v, vEnd);
        } else if (ValueType == PT_UNICODE) {
          *field.Text = Text16(v, vEnd);
        } else {
          return false;
        }
        return true;
      case fkList:
        if (ValueType == PT_MV_STRING8) {
          *field.List = WAB_ReadMultiStrings(1, SubRec, Data);
        } else if (ValueType == PT_MV_UNICODE) {
          *field.List = WAB_ReadMultiStrings(2, SubRec, Data);
        } else {
          return false;
        }
        return true;
      case fkDate: {
        if (ValueType != PT_SYSTIME || SubRec.Len < 8) return false;
        const uint64_t ft = static_cast<uint32_t>(LoadLE32(v)) | static_cast<uint64_t>(static_cast<uint32_t>(LoadLE32(v + 4))) << 32;
        TDateTime d;
        if (!FileTimeToContactDate(ft, d)) return false;
        *field.Date = d;
        return true;
      }
    }
  } catch (const std::exception&) {
    // A property that cannot be converted is left out; the rest of the record still counts.
  }
  return false;
}

bool WAB_ParseStream(TStream& Stream, TWAB_Arr& Records) {
  uint8_t raw[kWabHeaderSize];
  if (!WAB_ReadAt(Stream, 0, sizeof raw, raw)) return false;
  const TWAB_Header header = LoadWabHeader(raw);
  const TWAB_IndexInfo& d0 = header.Indexes[0];
  // Books of more than 500 contacts reserve a multiple of 4000 bytes for their index.
  if (d0.Capacity <= 0 || d0.Capacity % 4000 != 0 || d0.Used <= 0) return true;
  if (d0.Count < 0 || d0.Offset < 0) return false;
  int64_t count = d0.Count;
  if (count > d0.Used / kWabRecordIndexEntrySize) count = d0.Used / kWabRecordIndexEntrySize;
  const int64_t bytes = count * kWabRecordIndexEntrySize;
  const int64_t size = Stream.GetSize();
  if (size < 0 || static_cast<int64_t>(d0.Offset) + bytes > size) return false;
  if (Stream.Seek(d0.Offset, soBeginning) != d0.Offset) return false;

  // A damaged index can list one record many times; it is one contact, read once, so a
  // repeated offset can neither duplicate contacts nor make the same large record be read over
  // and over. The index is read in pieces and only its offsets are kept.
  std::vector<int32_t> offsets;
  std::vector<uint8_t> piece;
  for (int64_t read = 0; read < bytes;) {
    const int64_t n = std::min<int64_t>(bytes - read, 1 << 20);
    if (!ReadGrowing(Stream, n, piece)) return false;
    for (int64_t at = 0; at < n; at += kWabRecordIndexEntrySize) offsets.push_back(LoadLE32(piece.data() + at + 4));
    read += n;
  }
  std::vector<int32_t> distinct = offsets;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<bool> done(distinct.size());

  TWAB_Arr contacts;
  TWAB_Record rec;
  TRecordGuard guard;
  guard.Budget = size > (INT64_MAX - kRecordBudgetExtra) / kRecordBudgetFactor
                     ? INT64_MAX
                     : size * kRecordBudgetFactor + kRecordBudgetExtra;
  for (const int32_t offset : offsets) {
    const size_t slot = static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), offset) - distinct.begin());
    if (done[slot]) continue;
    done[slot] = true;
    if (offset < 0 || !ReadRecord(Stream, offset, rec, &guard)) continue;
    TWAB_Record_fields& c = contacts.emplace_back();
    c.Other.Rec_Type = rec.Head.RecType;
    c.Other.Displayed = rec.Head.Displayed;
    for (size_t p = 0; p < rec.SubRecs.size(); ++p) {
      const uint16_t type = static_cast<uint16_t>(static_cast<uint32_t>(rec.opList[p]) & 0xFFFF);
      WAB_ApplySubRec(type, rec.SubRecs[p], rec.Data, c);
    }
    WAB_FillSummary(c);
    WAB_FreeRecord(rec);
  }
  if (guard.OverBudget > 0)
    LogEvent(lcGeneral, 0, 0, erNotify,
             u"WAB: " + AsciiNumber(guard.OverBudget) + u" records not read: the index asks for more than " +
                 AsciiNumber(kRecordBudgetFactor) + u" times the file's bytes");
  Records = std::move(contacts);
  return true;
}
