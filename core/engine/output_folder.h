// The check of a destination folder before files are saved into it: not empty, not on the
// storage being scanned (asked first), created when missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TStorage;

// The host block devices (device numbers) the running scan reads: the scanned volume's, or a
// whole disk's and every partition's of it. Set when a storage is taken for a scan; empty when
// nothing that a save could overwrite is being scanned (an image file, for instance).
void SetScannedHostDevices(std::vector<uint64_t> Devices);
std::vector<uint64_t> ScannedHostDevices();

// The block devices behind HostPath: for a block device itself and its partitions (read from
// SysRoot/dev/block); for a folder, the device it lives on; for anything else none.
std::vector<uint64_t> HostDevicesOf(const std::string& HostPath, const std::string& SysRoot = "/sys");
// The device of Folder's nearest existing folder (Folder itself or an ancestor); 0 when none.
uint64_t NearestFolderDevice(const std::string& Folder);
// Whether files saved into Folder would land on what is being recovered: CurrentStorage's own
// mounted volume, or one of the host devices the scan reads (SetScannedHostDevices).
bool IsOnScannedStorage(const std::u16string& Folder, TStorage* CurrentStorage = nullptr);

// The destination check, with its warnings through the window's message boxes: false after a
// warning for an empty folder or a bare separator; asks first (OK/Cancel) when the folder lies
// on what is being recovered; creates the folder with its missing parents; false with a warning
// when it cannot be made or does not exist afterwards.
bool ValidateOutputFolder(const std::u16string& Folder, TStorage* CurrentStorage = nullptr);
