// The whole-drive CD/DVD reader: the track readers it keeps, and every request sent either to
// the chosen track's reader or to the merged tree.
#include "core/fs/cdfs/cdfs.h"

#include <exception>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/fs/cdfs/iso9660.h"
#include "core/fs/cdfs/udf.h"
#include "core/platform/codepage.h"

// Keeps up to two readers per track in a slot table and answers in one of two modes, chosen by
// TrackId. With a track from 1 to 99 selected, requests go to the reader Current_fs picks; with
// TrackId -1 no reader is found and listings come from the merged tree. EnableUnerase must run
// first, directly or through SetNewTrack with FullInit, because it mounts the readers or builds
// the tree. Handles given out by track readers are remembered with their reader, so later calls on
// them don't depend on which track is selected by then.
Tcdfs::Tcdfs(TCDDrive* cdRom, int32_t TrackNumber, bool FreeCDDriveBeforeDestroy) : TCDFileSystem(cdRom, TrackNumber) {
  fFreeCDDriveBeforeDestroy = FreeCDDriveBeforeDestroy;
  fClusterSize = kCDSectorSize;
  Current_fs = -1;
}

Tcdfs::~Tcdfs() {
  FreeTrack_2_FileSystem_List();
  cdfs_unerase.reset();
}

// Mounts nothing: it only checks that there are tracks to work on. Readers and tree come from
// EnableUnerase.
bool Tcdfs::InitVolume() {
  if (OwnerCD == nullptr) return false;
  Track_to_FileSystem_used = 0;
  return OwnerCD->TOC().TrackCount >= 1;
}

// The reader goes into its slot only after its own setup has run, so if a step throws, the reader
// is destroyed here and the slot stays empty for a later attempt.
void Tcdfs::MountTrackReader(int32_t fsID, std::unique_ptr<TCDFileSystem> Reader, const char16_t* Name) {
  if (!Reader) return;
  Reader->SetVolumeParams(0, fProgressProc);
  Reader->InitVolume();
  Reader->EnableUnerase();
  AddTrackFIleSystem(TrackId, fsID, std::move(Reader));
  LogFmt(u"Track %d. FileSystem %s used", {TrackId, Name});
}

void Tcdfs::EnableUnerase() {
  fUnerase = true;
  if (OwnerCD == nullptr) return;
  if (TrackId == -1) {
    if (!cdfs_unerase) {
      // The tree is stored before Init runs, and Init gets this object as its parent; a nested
      // call in tree mode then finds the tree and doesn't start a second one.
      cdfs_unerase = std::make_unique<TCDFileTree>();
      cdfs_unerase->Init(OwnerCD, this, fProgressProc);
      Root_Inode = TNTFS_FIND_DATA{};
      cdfs_unerase->NodeToFindData(TCDFileTree::kRoot, Root_Inode);
      // FindFirstEx lists an entry from the tree only if its FileSystem is this object, so the
      // root has to carry that mark.
      Root_Inode.FileSystem = this;
    }
    return;
  }
  if (TrackId < 1 || TrackId >= kTrackSlots) return;
  // The slot is chosen by TrackId but the probe reads at Track.AbsAddress, so both must describe
  // the same track; SetNewTrack selects the track before coming here. A filled slot skips the
  // probe, and a track that passes both probes gets both readers.
  if (!Track_to_FileSystem[TrackId].Iso && IsValidISO9660())
    MountTrackReader(kIsoFs, std::make_unique<TISO9660>(OwnerCD, Track.TrackNumber), u"ISO9660");
  if (!Track_to_FileSystem[TrackId].Udf && IsValidUDF())
    MountTrackReader(kUdfFs, NewUdfReader(Track.TrackNumber), u"UDF");
  TakeRootOfCurrentReader();
}

void Tcdfs::TakeRootOfCurrentReader() {
  // Paths resolve from the root of what this reader answers from: the chosen track's reader.
  if (TCDFileSystem* r = CurrentReader()) {
    Root_Inode = r->Root_Inode;
    Root_Inode.Pointer_to_Node_Owner = r;
  }
}

bool Tcdfs::IsValidUDF() {
  std::vector<uint8_t> sector(kCDSectorSize);
  // The address is relative to the track: a track starting at sector 1000 is probed at sector
  // 1256.
  if (!ReadBLock(int64_t(Track.AbsAddress) + 256, sector.data(), 1)) return false;
  // A sector of zeros has a valid checksum too: only the anchor's identifier counts.
  return LoadU16LE(sector.data()) == kUdfTagAnchor && UdfTagChecksumValid(sector.data());
}

std::unique_ptr<TCDFileSystem> Tcdfs::NewUdfReader(int32_t TrackNumber) {
  return std::make_unique<TUDF>(OwnerCD, TrackNumber);
}

// Tries 17 sectors, 16 to 32 inclusive, and stops at the first accepted descriptor. A failed read
// ends the probe with false.
bool Tcdfs::IsValidISO9660() {
  std::vector<uint8_t> sector(kCDSectorSize);
  for (int64_t s = 16; s <= 32; ++s) {
    if (!ReadBLock(int64_t(Track.AbsAddress) + s, sector.data(), 1)) return false;
    if (IsAcceptedVolumeDescriptor(sector.data())) return true;
  }
  return false;
}

void Tcdfs::SetNewTrack(int32_t TrackNumber, bool FullInit, int32_t fsID) {
  try {
    if (TrackNumber == -2) {
      // TrackId, the mounted readers and Root_Inode stay as they are.
      Current_fs = fsID;
      return;
    }
    TrackId = TrackNumber;
    if (TrackNumber != -1) {
      if (!SelectTrack(TrackNumber)) return;
      // Set before mounting, because EnableUnerase ends by taking the root of the reader that
      // Current_fs selects.
      Current_fs = fsID;
      if (FullInit) EnableUnerase();
      // Resolved only after mounting, since the choice depends on which slots are filled.
      if (fsID == -1) TrackId2Fs(TrackId, -1);
      // Needed when FullInit is false: readers mounted earlier are reused and the root still has
      // to follow the new track.
      TakeRootOfCurrentReader();
      return;
    }
    if (FullInit) EnableUnerase();
  } catch (const std::exception& e) {
    LogEvent(lcCDFS, 29, 0, erCritical, u"TUnerase.SetNewTrack " + Utf8ToWide(e.what()));
  }
}

TCDFileSystem* Tcdfs::TrackId2Fs(int32_t trackID, int32_t fsID) {
  if (trackID < 1 || trackID >= kTrackSlots) return nullptr;
  const TTrackReaders& slot = Track_to_FileSystem[trackID];
  if (fsID == -1) {
    if (slot.Udf)
      fsID = kUdfFs;
    else if (slot.Iso)
      fsID = kIsoFs;
    // This changes the current choice even when trackID isn't the selected track. With neither
    // reader mounted it stores -1, so the next call chooses again.
    Current_fs = fsID;
  }
  if (fsID == kIsoFs) return slot.Iso.get();
  if (fsID == kUdfFs) return slot.Udf.get();
  return nullptr;
}

// A reader with an unknown fsID or a track outside the table is destroyed on return; the result is
// 0 either way.
int32_t Tcdfs::AddTrackFIleSystem(int32_t trackID, int32_t fsID, std::unique_ptr<TCDFileSystem> FS) {
  if (trackID < 0 || trackID >= kTrackSlots) return 0;
  std::unique_ptr<TCDFileSystem>* slot = fsID == kIsoFs   ? &Track_to_FileSystem[trackID].Iso
                                         : fsID == kUdfFs ? &Track_to_FileSystem[trackID].Udf
                                                          : nullptr;
  if (slot != nullptr && slot->get() != FS.get()) *slot = std::move(FS);
  return 0;
}

void Tcdfs::FreeTrack_2_FileSystem_List() {
  try {
    // Both maps hold plain pointers to the readers freed below, so they are emptied first. Handles
    // still held by callers are then unknown here and their calls fail.
    fTrackFinds.clear();
    fTrackFiles.clear();
    for (TTrackReaders& slot : Track_to_FileSystem) {
      slot.Iso.reset();
      slot.Udf.reset();
    }
  } catch (...) {
  }
  Track_to_FileSystem_used = 0;
}

TCDFileSystem* Tcdfs::FIND_DATA_2_FS(const TNTFS_FIND_DATA& F) const {
  const void* owner = F.Pointer_to_Node_Owner;
  if (owner == nullptr || owner == reinterpret_cast<const void*>(intptr_t(-1))) return nullptr;
  // Only a reader this one holds is followed: an entry is outside input to the caller.
  for (const TTrackReaders& slot : Track_to_FileSystem) {
    if (slot.Iso && slot.Iso.get() == owner) return slot.Iso.get();
    if (slot.Udf && slot.Udf.get() == owner) return slot.Udf.get();
  }
  return nullptr;
}

// Gives nullptr for TrackId -1, which is how the listing methods recognise tree mode. A selected
// track without a matching reader gives nullptr too, and listings then fall to the tree if one was
// built.
TCDFileSystem* Tcdfs::CurrentReader() { return TrackId2Fs(TrackId, Current_fs); }

int32_t Tcdfs::GetFoldersCount() {
  TCDFileSystem* r = CurrentReader();
  return r != nullptr ? r->GetFoldersCount() : -1;
}

// ---- Listings

THandle Tcdfs::FindFirst(std::u16string_view Path, TNTFS_FIND_DATA& FindData) {
  if (TCDFileSystem* r = CurrentReader()) {
    const THandle h = r->FindFirst(Path, FindData);
    if (IsNoHandle(h)) return kNoHandle;
    // Names the reader in the entry so that ResetFileEx and GetFirstFileSector can find it again
    // through FIND_DATA_2_FS.
    FindData.Pointer_to_Node_Owner = r;
    fTrackFinds[h] = r;
    return h;
  }
  if (!cdfs_unerase) return kNoHandle;
  const int32_t node = cdfs_unerase->FileNameToNode(Path);
  if (node < 0) return kNoHandle;
  return cdfs_unerase->TreeFindFirst(node, FindData);
}

THandle Tcdfs::FindFirstEx(const TNTFS_FIND_DATA& Inode, TNTFS_FIND_DATA& FindData, const std::u16string* CurrentPath) {
  if (TCDFileSystem* r = CurrentReader()) {
    TNTFS_FIND_DATA copy = Inode;
    const THandle h = r->FindFirstEx(copy, FindData, CurrentPath);
    if (IsNoHandle(h)) return kNoHandle;
    FindData.Pointer_to_Node_Owner = r;
    fTrackFinds[h] = r;
    return h;
  }
  if (!cdfs_unerase || Inode.FileSystem != this) return kNoHandle;
  return cdfs_unerase->TreeFindFirstEx(Inode, FindData);
}

bool Tcdfs::FindNext(THandle Hdl, TNTFS_FIND_DATA& FindData) {
  if (IsNoHandle(Hdl)) return false;
  if (cdfs_unerase && cdfs_unerase->HoldsListing(Hdl)) return cdfs_unerase->TreeFindNext(Hdl, FindData);
  auto it = fTrackFinds.find(Hdl);
  if (it == fTrackFinds.end()) return false;
  if (!it->second->FindNext(Hdl, FindData)) return false;
  FindData.Pointer_to_Node_Owner = it->second;
  return true;
}

int32_t Tcdfs::FindClose(THandle Hdl) {
  if (IsNoHandle(Hdl)) return 0;
  if (cdfs_unerase && cdfs_unerase->HoldsListing(Hdl)) return cdfs_unerase->TreeFindClose(Hdl);
  auto it = fTrackFinds.find(Hdl);
  if (it == fTrackFinds.end()) return -1;
  TCDFileSystem* r = it->second;
  // Forgotten before the reader closes it, so a second close of the same handle returns -1.
  fTrackFinds.erase(it);
  return r->FindClose(Hdl);
}

// ---- Files

THandle Tcdfs::ResetFileEx(const TNTFS_FIND_DATA& F, int32_t Params) {
  TNTFS_FIND_DATA copy = F;
  TCDFileSystem* r = nullptr;
  if (F.FileSystem == this && cdfs_unerase) {
    // An entry of the tree is opened from its own node, never from what the caller holds.
    const TCDTree* node = cdfs_unerase->Node(F.MFT_Reference);
    // A node without an owning reader, such as the root, can't be opened.
    if (node == nullptr || node->Pointer_to_Node_Owner == nullptr) return 0;
    cdfs_unerase->NodeToFindData(int32_t(F.MFT_Reference), copy);
    // In a tree entry MFT_Reference is the node index, while the reader needs its own reference.
    // An entry with 57 is looked up as node 57; if that node holds 12000, the reader is given
    // 12000.
    copy.MFT_Reference = node->MFT_Reference;
    copy.MFT_Parent_Reference = node->MFT_Parent_Reference;
    r = FIND_DATA_2_FS(copy);
  } else {
    r = FIND_DATA_2_FS(F);
  }
  if (r == nullptr) return 0;
  const THandle h = r->ResetFileEx(copy, Params);
  if (IsNoHandle(h)) return 0;
  fTrackFiles[h] = r;
  return h;
}

int64_t Tcdfs::GetFirstFileSector(const TNTFS_FIND_DATA& FD) {
  TNTFS_FIND_DATA copy = FD;
  if (FD.FileSystem == this && cdfs_unerase) {
    if (cdfs_unerase->Node(FD.MFT_Reference) == nullptr) return 0;
    cdfs_unerase->NodeToFindData(int32_t(FD.MFT_Reference), copy);
  }
  TCDFileSystem* r = FIND_DATA_2_FS(copy);
  return r != nullptr ? r->GetFirstFileSector(copy) : 0;
}

TCDFileSystem* Tcdfs::FileOwner(THandle H) const {
  if (IsNoHandle(H)) return nullptr;
  auto it = fTrackFiles.find(H);
  return it != fTrackFiles.end() ? it->second : nullptr;
}

int64_t Tcdfs::BlockRead(THandle hFile, void* pBuff, uint32_t BuffSize) {
  TCDFileSystem* r = FileOwner(hFile);
  return r != nullptr ? r->BlockRead(hFile, pBuff, BuffSize) : 0;
}

bool Tcdfs::CloseFile(THandle& hFile) {
  TCDFileSystem* r = FileOwner(hFile);
  if (r == nullptr) return false;
  // The reader receives hFile by reference and may change it, so the map entry is erased while the
  // handle is still the right key.
  fTrackFiles.erase(hFile);
  return r->CloseFile(hFile);
}

int64_t Tcdfs::Seek(THandle hFile, int64_t Offset, uint16_t Origin) {
  TCDFileSystem* r = FileOwner(hFile);
  return r != nullptr ? r->Seek(hFile, Offset, Origin) : -1;
}

// An unknown handle counts as at the end, so a loop reading until Eof stops.
bool Tcdfs::Eof(THandle hFile) {
  TCDFileSystem* r = FileOwner(hFile);
  return r == nullptr || r->Eof(hFile);
}

int64_t Tcdfs::GetFileSize(THandle hFile) {
  TCDFileSystem* r = FileOwner(hFile);
  return r != nullptr ? r->GetFileSize(hFile) : -1;
}
