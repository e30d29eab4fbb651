#include "core/platform/last_error.h"

#include <cerrno>

#include "core/platform/decimal_text.h"

namespace {
thread_local uint32_t tLastError = 0;

struct Message {
  uint32_t code;
  const char16_t* text;
};

const Message kMessages[] = {
    {ERROR_SUCCESS, u"The operation completed successfully"},
    {ERROR_FILE_NOT_FOUND, u"The file was not found"},
    {ERROR_PATH_NOT_FOUND, u"The path was not found"},
    {ERROR_ACCESS_DENIED, u"Access is denied"},
    {ERROR_INVALID_HANDLE, u"The handle is invalid"},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory"},
    {ERROR_INVALID_DATA, u"The data is invalid"},
    {ERROR_NOT_READY, u"The device is not ready"},
    {ERROR_CRC, u"Data error (cyclic redundancy check)"},
    {ERROR_SECTOR_NOT_FOUND, u"The drive cannot find the sector requested"},
    {ERROR_WRITE_FAULT, u"The device cannot be written to"},
    {ERROR_READ_FAULT, u"The device cannot be read from"},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning"},
    {ERROR_HANDLE_EOF, u"Reached the end of the file"},
    {ERROR_NOT_SUPPORTED, u"The request is not supported"},
    {ERROR_FILE_EXISTS, u"The file exists"},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect"},
    {ERROR_DISK_FULL, u"There is not enough space on the disk"},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed is too small"},
    {ERROR_ALREADY_EXISTS, u"The file already exists"},
    {ERROR_FILE_TOO_LARGE, u"The file size exceeds the limit allowed"},
    {ERROR_NO_MORE_ITEMS, u"No more data is available"},
    {ERROR_IO_DEVICE, u"An input or output error occurred on the device"},
};
}  // namespace

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t Code) { tLastError = Code; }

uint32_t WinErrorFromErrno(int Errno) {
  switch (Errno) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENOMEDIUM:
    case ENXIO: return ERROR_NOT_READY;
    case EIO: return ERROR_IO_DEVICE;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

uint32_t SetLastErrorFromErrno(int Errno) {
  uint32_t code = WinErrorFromErrno(Errno);
  SetLastError(code);
  return code;
}

std::u16string SysErrorMessage(int32_t Code) {
  for (const auto& m : kMessages)
    if (static_cast<int64_t>(m.code) == Code) return m.text;
  return u"System error " + DecimalW(Code);
}
