#include "tests/support/wab_writer.h"

#include <cstring>

#include "formats/wab_format.h"

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
  b[at + 2] = static_cast<uint8_t>(v >> 16);
  b[at + 3] = static_cast<uint8_t>(v >> 24);
}

void Append32(std::vector<uint8_t>& b, uint32_t v) { Put32(b, b.size(), v); }

uint32_t Tag(uint16_t Id, uint16_t Type) { return static_cast<uint32_t>(Id) << 16 | Type; }

std::vector<uint8_t> Utf16Bytes(std::u16string_view s, bool Zero) {
  std::vector<uint8_t> b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (Zero) b.insert(b.end(), {0, 0});
  return b;
}

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

}  // namespace

TWabFixtureProperty WabText8(uint16_t Id, std::string_view Text) {
  TWabFixtureProperty p;
  p.Tag = Tag(Id, 30);
  p.Value.assign(Text.begin(), Text.end());
  p.Value.push_back(0);
  return p;
}

TWabFixtureProperty WabText16(uint16_t Id, std::u16string_view Text) {
  TWabFixtureProperty p;
  p.Tag = Tag(Id, 31);
  p.Value = Utf16Bytes(Text, true);
  return p;
}

TWabFixtureProperty WabMulti8(uint16_t Id, const std::vector<std::string>& Items) {
  TWabFixtureProperty p;
  p.Tag = Tag(Id, 0x101E);
  p.MultiValued = true;
  p.ValueCount = static_cast<int32_t>(Items.size());
  for (const std::string& s : Items) {
    Append32(p.Value, static_cast<uint32_t>(s.size() + 1));
    p.Value.insert(p.Value.end(), s.begin(), s.end());
    p.Value.push_back(0);
  }
  return p;
}

TWabFixtureProperty WabMulti16(uint16_t Id, const std::vector<std::u16string>& Items) {
  TWabFixtureProperty p;
  p.Tag = Tag(Id, 0x101F);
  p.MultiValued = true;
  p.ValueCount = static_cast<int32_t>(Items.size());
  for (const std::u16string& s : Items) {
    const std::vector<uint8_t> text = Utf16Bytes(s, true);
    Append32(p.Value, static_cast<uint32_t>(text.size()));
    p.Value.insert(p.Value.end(), text.begin(), text.end());
  }
  return p;
}

TWabFixtureProperty WabSysTime(uint16_t Id, uint64_t FileTime) {
  TWabFixtureProperty p;
  p.Tag = Tag(Id, 64);
  Append32(p.Value, static_cast<uint32_t>(FileTime));
  Append32(p.Value, static_cast<uint32_t>(FileTime >> 32));
  return p;
}

TWabFixtureProperty WabBinary(uint16_t Id, std::vector<uint8_t> Bytes) {
  TWabFixtureProperty p;
  p.Tag = Tag(Id, 258);
  p.Value = std::move(Bytes);
  return p;
}

TWabFixtureProperty WabLong(uint16_t Id, int32_t Value) {
  TWabFixtureProperty p;
  p.Tag = Tag(Id, 3);
  Append32(p.Value, static_cast<uint32_t>(Value));
  return p;
}

TWabFixtureProperty WabRaw(uint32_t TagValue, std::vector<uint8_t> Bytes) {
  TWabFixtureProperty p;
  p.Tag = TagValue;
  p.Value = std::move(Bytes);
  return p;
}

uint64_t WabFileTime(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  const int64_t days = DaysFromCivil(Year, Month, Day) - DaysFromCivil(1601, 1, 1);
  const int64_t seconds = ((days * 24 + Hour) * 60 + Minute) * 60 + Second;
  return static_cast<uint64_t>(seconds) * 10000000ULL;
}

int32_t WabIndexUnit(bool SignatureB) { return SignatureB ? 18000 : 34000; }
int32_t WabAreaEntrySize(bool SignatureB) { return SignatureB ? 36 : 68; }

int64_t WabFirstRecordOffset(const TWabFixtureFile& File) {
  return 2212 + static_cast<int64_t>(File.IndexCapacity) + 5 * static_cast<int64_t>(WabIndexUnit(File.SignatureB));
}

std::vector<uint8_t> BuildWabRecord(const TWabFixtureRecord& r) {
  std::vector<uint8_t> block;
  for (const TWabFixtureProperty& p : r.Properties) {
    Append32(block, p.BlockTag.value_or(p.Tag));
    if (p.MultiValued) Append32(block, static_cast<uint32_t>(p.ValueCount));
    Append32(block, static_cast<uint32_t>(p.Len.value_or(static_cast<int32_t>(p.Value.size()))));
    block.insert(block.end(), p.Value.begin(), p.Value.end());
  }
  block.insert(block.end(), r.Padding.begin(), r.Padding.end());
  const int32_t opCount = r.OpCount.value_or(static_cast<int32_t>(r.Properties.size()));
  std::vector<uint8_t> out;
  Append32(out, static_cast<uint32_t>(r.Displayed));
  Append32(out, static_cast<uint32_t>(r.RecType));
  Append32(out, static_cast<uint32_t>(r.RecId));
  Append32(out, static_cast<uint32_t>(opCount));
  Append32(out, static_cast<uint32_t>(r.Mystery4.value_or(32)));
  const uint32_t tagBytes = 4u * static_cast<uint32_t>(opCount);  // wraps like the file's 32 bits
  Append32(out, r.Mystery5 ? static_cast<uint32_t>(*r.Mystery5) : tagBytes);
  Append32(out, r.Mystery6 ? static_cast<uint32_t>(*r.Mystery6) : tagBytes);
  Append32(out, static_cast<uint32_t>(r.DataLen.value_or(static_cast<int32_t>(block.size()))));
  for (const TWabFixtureProperty& p : r.Properties) Append32(out, p.Tag);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

std::vector<uint8_t> BuildWabFile(const TWabFixtureFile& f, std::vector<int64_t>* RecordOffsets) {
  const int32_t unit = WabIndexUnit(f.SignatureB);
  const int64_t first = WabFirstRecordOffset(f);
  std::vector<uint8_t> b(static_cast<size_t>(first), 0);
  const auto& sig = f.SignatureB ? WAB_SignatureB : WAB_SignatureA;
  std::memcpy(b.data(), sig.data(), sig.size());

  std::vector<int32_t> offsets;
  for (const TWabFixtureRecord& r : f.Records) {
    offsets.push_back(static_cast<int32_t>(b.size()));
    if (RecordOffsets) RecordOffsets->push_back(static_cast<int64_t>(b.size()));
    const std::vector<uint8_t> bytes = BuildWabRecord(r);
    b.insert(b.end(), bytes.begin(), bytes.end());
  }
  offsets.insert(offsets.end(), f.ExtraIndexOffsets.begin(), f.ExtraIndexOffsets.end());

  const int32_t count = static_cast<int32_t>(offsets.size());
  Put32(b, 24 + 0, static_cast<uint32_t>(f.IndexCapacity));
  Put32(b, 24 + 4, static_cast<uint32_t>(f.IndexUsed.value_or(8 * count)));
  Put32(b, 24 + 8, static_cast<uint32_t>(f.IndexOffset.value_or(2212)));
  Put32(b, 24 + 12, static_cast<uint32_t>(f.IndexCount.value_or(count)));
  for (int32_t i = 0; i < count; ++i) {
    const size_t at = 2212 + 8 * static_cast<size_t>(i);
    if (at + 8 > static_cast<size_t>(first)) break;  // the index holds no more
    Put32(b, at, static_cast<uint32_t>(i + 1));
    Put32(b, at + 4, static_cast<uint32_t>(offsets[static_cast<size_t>(i)]));
  }
  int64_t areaOffset = 2212 + static_cast<int64_t>(f.IndexCapacity);
  for (int n = 1; n <= 5; ++n) {
    const size_t d = 24 + 16 * static_cast<size_t>(n);
    const int32_t used = f.AreaEntries * WabAreaEntrySize(f.SignatureB);
    Put32(b, d, static_cast<uint32_t>(unit));
    Put32(b, d + 4, static_cast<uint32_t>(used));
    Put32(b, d + 8, static_cast<uint32_t>(areaOffset));
    Put32(b, d + 12, static_cast<uint32_t>(f.AreaEntries));
    areaOffset += unit;
  }
  return b;
}
