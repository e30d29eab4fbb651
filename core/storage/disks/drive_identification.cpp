/*
 * Turns what the host reports about a disk into a bus type, a bus name and a serial number fit to
 * show. A recorded serial that is not blank is used even if the filter then rejects it; the
 * identify callback runs just for a blank one.
 */
#include "core/storage/disks/drive_identification.h"

#include "core/base/widestr.h"
#include "core/platform/block_devices.h"

namespace {

// Indexed by STORAGE_BUS_TYPE, so the order must follow that enum.
const char* const kBusTypeNames[] = {"Unknown", "Scsi", "Atapi", "Ata",  "1394", "Ssa", "Fibre", "Usb",
                                     "RAID",    "iScsi", "Sas",  "Sata", "Sd",   "Mmc", "Max"};

}  // namespace

std::string BusTypeToString(int32_t Value) {
  // BusTypeMax itself passes, since the table has an entry for it: 14 gives "Max", while
  // BusTypeNvme (17) gets the fallback text.
  if (Value < 0 || Value > BusTypeMax) return "unknow but type";
  return kBusTypeNames[Value];
}

std::string FilterPrintableSerial(std::string_view Text) {
  for (char c : Text) {
    const bool ok = c == ' ' || c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                    (c >= 'a' && c <= 'z');
    // One bad character discards the whole text: "AB.12" gives an empty string, not "AB12".
    if (!ok) return {};
  }
  return std::string(Text);
}

int32_t BusTypeFromTransport(const std::string& Transport) {
  if (Transport == "usb") return BusTypeUsb;
  if (Transport == "ata") return BusTypeSata;
  if (Transport == "nvme") return BusTypeNvme;
  if (Transport == "mmc") return BusTypeSd;
  if (Transport == "sas") return BusTypeSas;
  if (Transport == "iscsi") return BusTypeiScsi;
  if (Transport == "ieee1394") return BusType1394;
  if (Transport == "scsi" || Transport == "virtio") return BusTypeScsi;
  return BusTypeUnknown;
}

std::string GetDriveSerialNumber(const TBlockDevice& Info, const std::function<std::string()>& AtaIdentify) {
  std::string raw = Info.Serial;
  if (TrimAnsi(raw).empty() && AtaIdentify) raw = AtaIdentify();
  return FilterPrintableSerial(TrimAnsi(raw));
}
