/*
 * Swaps the command layer's drive source and sleep routine while a scope object lives; the
 * destructor sets fixed defaults, not earlier values, so scopes do not nest.
 */
#include "core/fs/cdfs/aspi.h"
#include "core/fs/cdfs/cd_drive.h"
#include "tests/support/cd_emulator.h"

TEmulatedDrivesScope::TEmulatedDrivesScope(std::shared_ptr<TEmulatedDriveSource> Source) {
  SetScsiDriveSource(std::move(Source));
  SetCloseHandleAfterCommand(false);
  SetCDSleepProc([](uint32_t) {});
}

TEmulatedDrivesScope::~TEmulatedDrivesScope() {
  SetScsiDriveSource(nullptr);
  SetCloseHandleAfterCommand(false);
  SetCDSleepProc(nullptr);
}
