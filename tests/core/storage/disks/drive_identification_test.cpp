#include "core/storage/disks/drive_identification.h"

#include <gtest/gtest.h>

#include "core/platform/block_devices.h"
#include "core/storage/disks/volume_list.h"

namespace {

TEST(DriveIdentification, FilterPrintableSerial) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"WD-WCC6Y1234567", "WD-WCC6Y1234567"},
      {"  S4EW NX0R_12 ", "  S4EW NX0R_12 "},
      {"", ""},
      {"AB/1234", ""},
      {"ABCD123/", ""},
      {"ABC\x80", ""},
      {"A.B", ""},
      {"tab\there", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterPrintableSerial(c.In), c.Out) << c.In;
}

TEST(DriveIdentification, BusTypeNames) {
  EXPECT_EQ(BusTypeToString(BusTypeUnknown), "Unknown");
  EXPECT_EQ(BusTypeToString(BusTypeUsb), "Usb");
  EXPECT_EQ(BusTypeToString(BusTypeSata), "Sata");
  EXPECT_EQ(BusTypeToString(BusTypeMax), "Max");
  EXPECT_EQ(BusTypeToString(17), "unknow but type");
  EXPECT_EQ(BusTypeToString(-1), "unknow but type");
  EXPECT_EQ(BusTypeFromTransport("mmc"), BusTypeSd);
  EXPECT_EQ(BusTypeFromTransport("iscsi"), BusTypeiScsi);
  EXPECT_EQ(BusTypeFromTransport(""), BusTypeUnknown);
}

TEST(DriveIdentification, SerialIsTrimmedAndFiltered) {
  TBlockDevice d;
  const auto identify = [] { return std::string(" S1ZX-99  "); };
  d.Serial = "  WD-1234  \n";
  EXPECT_EQ(GetDriveSerialNumber(d, identify), "WD-1234");  // what the host recorded comes first
  d.Serial = "WD/1234";
  EXPECT_EQ(GetDriveSerialNumber(d, identify), "");  // dropped whole, not replaced
  d.Serial = "  ";
  EXPECT_EQ(GetDriveSerialNumber(d, identify), "S1ZX-99");
  EXPECT_EQ(GetDriveSerialNumber(d, [] { return std::string("S1ZX\x7f"); }), "");
  EXPECT_EQ(GetDriveSerialNumber(d, nullptr), "");
}

TEST(MountTable, EscapesAreDecoded) {
  EXPECT_EQ(DecodeOctalEscapes("/media/my\\040disk"), "/media/my disk");
  EXPECT_EQ(DecodeOctalEscapes("/a\\011b\\134c\\012"), "/a\tb\\c\n");
  EXPECT_EQ(DecodeOctalEscapes("/trailing\\04"), "/trailing\\04");
  EXPECT_EQ(DecodeOctalEscapes("/bad\\999"), "/bad\\999");
  EXPECT_EQ(DecodeHexEscapes("My\\x20Data\\x2fx"), "My Data/x");
  EXPECT_EQ(DecodeHexEscapes("end\\x2"), "end\\x2");
}

TEST(VolumeList, SerialFromUuid) {
  EXPECT_EQ(VolumeSerialFromUuid("ABCD-1234"), 0xABCD1234u);
  EXPECT_EQ(VolumeSerialFromUuid("0123456789abcdef"), 0x89ABCDEFu);
  EXPECT_EQ(VolumeSerialFromUuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), 0u);
  EXPECT_EQ(VolumeSerialFromUuid("ABCG-1234"), 0u);
}

}  // namespace
