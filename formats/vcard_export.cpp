#include "formats/vcard_export.h"

#include <cerrno>
#include <cstdint>

#include "core/base/names.h"
#include "core/platform/host_files.h"
#include "core/platform/last_error.h"
#include "formats/vcard_writer.h"

std::u16string VCardExportName(const std::u16string& DisplayName) {
  return ValidateFileNameW(DisplayName, false) + u".vcf";
}

TVCardExportResult ExportContactAsVCard(const std::string& HostFolder, const TWAB_Record_fields& Contact) {
  TVCardExportResult r;
  std::string text, display;
  if (!WAB_RecordToVCard(Contact, text, display)) return r;
  // The name goes through the system code page as the rest of the card does, so that what
  // the card says and what the file is called agree.
  int fd = -1;
  r.Path = MakeUniqueName(HostFolder, VCardExportName(Contact.Name.Display), &fd);
  if (r.Path.empty() || fd < 0) {
    r.Status = vesFailed;
    r.Error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
    r.Path.clear();
    return r;
  }
  if (!HostWriteAll(fd, text.data(), text.size())) {
    r.Error = WinErrorFromErrno(errno);
    HostCloseFile(fd);
    HostDeleteFile(r.Path);
    r.Status = vesFailed;
    return r;
  }
  HostCloseFile(fd);
  r.Status = vesWritten;
  return r;
}
