// The thread's last error, with the Windows numbers the rest of the system tests for.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_NOT_READY = 21;
constexpr uint32_t ERROR_CRC = 23;
constexpr uint32_t ERROR_SECTOR_NOT_FOUND = 27;
constexpr uint32_t ERROR_WRITE_FAULT = 29;
constexpr uint32_t ERROR_READ_FAULT = 30;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_HANDLE_EOF = 38;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t ERROR_IO_DEVICE = 1117;

uint32_t GetLastError();
void SetLastError(uint32_t Code);

// The Windows number that stands for an errno value.
uint32_t WinErrorFromErrno(int Errno);
// Sets the last error from errno and answers it.
uint32_t SetLastErrorFromErrno(int Errno);

// The message for a Windows error code, one line, without trailing blanks, line breaks or
// dots; a code of our table's, else the decimal number in words of our own.
std::u16string SysErrorMessage(int32_t Code);
