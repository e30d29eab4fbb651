// One address-book file given as a stream (or contacts already read): its kind, read from
// its first bytes, and its contacts.
#pragma once

#include <cstdint>

#include "core/base/stream.h"
#include "formats/contact.h"

enum TAddressBookType { abUnknown, abWAB, abVCard };

// A stream larger than this is not read whole for parsing: a bogus size from a damaged folder
// entry must not exhaust memory.
constexpr int64_t kMaxParsedFileSize = 64LL * 1024 * 1024;

class TAddressBookFile_Parse {
 public:
  // The object exists even when the stream is not an address book. The stream is not owned.
  explicit TAddressBookFile_Parse(TStream* Stream);
  // Copies of Records, each with Rec_Type 1.
  static TAddressBookFile_Parse CreateByContacts(const TWAB_Arr& Records);

  // Decides the kind from up to 512 bytes at the stream's position, then rewinds the stream
  // to 0. True for a WAB or vCard stream, which the object then holds on to.
  bool Assign(TStream* Stream);
  // Fills Records from the stream. WAB: true when at least one contact was read. vCard: one
  // contact per card. An object made from contacts answers whether it holds any.
  bool ParseFile();
  // The thumbnail's first step: parses when nothing is read yet; false when there is nothing
  // to draw.
  bool PrepareThumbnail();

  TAddressBookType Type() const { return FType; }
  const TWAB_Arr& Records() const { return FRecords; }

 private:
  TAddressBookFile_Parse() = default;
  TAddressBookType FType = abUnknown;
  TWAB_Arr FRecords;
  TStream* FStream = nullptr;
  bool FInitByArray = false;
};
