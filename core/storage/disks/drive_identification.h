// Who a disk is: vendor, product, revision, serial number and the bus it hangs on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct TBlockDevice;

enum STORAGE_BUS_TYPE : int32_t {
  BusTypeUnknown = 0,
  BusTypeScsi,
  BusTypeAtapi,
  BusTypeAta,
  BusType1394,
  BusTypeSsa,
  BusTypeFibre,
  BusTypeUsb,
  BusTypeRAID,
  BusTypeiScsi,
  BusTypeSas,
  BusTypeSata,
  BusTypeSd,
  BusTypeMmc,
  BusTypeMax,
};
// The value the platform reports for NVMe disks, outside the named table.
constexpr int32_t BusTypeNvme = 17;

// The display name of a bus type; "unknow but type" outside 0..14.
std::string BusTypeToString(int32_t Value);
// The text when every character is a blank, '-', '_', a digit or an ASCII letter; else empty.
std::string FilterPrintableSerial(std::string_view Text);
// The bus type of a sysfs transport name ("usb", "ata", "nvme", ...).
int32_t BusTypeFromTransport(const std::string& Transport);
// The serial number of a disk: what sysfs or udev recorded, else what AtaIdentify (the open
// disk's own IDENTIFY answer; may be empty) gives; trimmed and filtered, empty when the disk does
// not report a clean one.
std::string GetDriveSerialNumber(const TBlockDevice& Info, const std::function<std::string()>& AtaIdentify);
