// One contact saved as its own vCard file in a folder the user chose: the file is named after
// the contact's display name, never replaces anything and never leaves a partial file behind.
#pragma once

#include <cstdint>
#include <string>

#include "formats/contact.h"

enum TVCardExportStatus { vesWritten, vesSkipped, vesFailed };

struct TVCardExportResult {
  TVCardExportStatus Status = vesSkipped;
  std::string Path;  // the file written, or the one that failed ("" when none was created)
  uint32_t Error = 0;  // why it failed: a Windows error code (SysErrorMessage)
};

// The file name a contact is exported under before it is made unique: the display name made
// into one safe component ("_" for an empty name, ".", "..", no separators), then ".vcf".
std::u16string VCardExportName(const std::u16string& DisplayName);

// Writes Contact into the host folder HostFolder as "name.vcf", "name[1].vcf", ... (the first
// free one, created exclusively). A contact without vCard text is skipped. When the file cannot
// be created or written the result says why, and a file created for it is deleted again.
TVCardExportResult ExportContactAsVCard(const std::string& HostFolder, const TWAB_Record_fields& Contact);
