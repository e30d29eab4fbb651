#include "formats/address_book_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "formats/vcard_detector.h"
#include "formats/vcard_reader.h"
#include "formats/wab_format.h"
#include "formats/wab_reader.h"

TAddressBookFile_Parse::TAddressBookFile_Parse(TStream* Stream) { Assign(Stream); }

TAddressBookFile_Parse TAddressBookFile_Parse::CreateByContacts(const TWAB_Arr& Records) {
  TAddressBookFile_Parse file;
  if (Records.empty()) return file;
  file.FRecords.resize(Records.size());
  for (size_t i = 0; i < Records.size(); ++i) {
    CopyWABRecordFields(Records[i], file.FRecords[i]);
    file.FRecords[i].Other.Rec_Type = 1;
  }
  file.FInitByArray = true;
  return file;
}

bool TAddressBookFile_Parse::Assign(TStream* Stream) {
  if (!Stream) return false;
  uint8_t head[512];
  int64_t got = 0;
  while (got < static_cast<int64_t>(sizeof head)) {
    const int64_t n = Stream->Read(head + got, static_cast<int64_t>(sizeof head) - got);
    if (n <= 0) break;
    got += n;
  }
  Stream->Seek(0, soBeginning);
  FType = abUnknown;
  if (got > 16) {
    if (HasWabSignature(head, static_cast<size_t>(got))) FType = abWAB;
    // vCard text in whatever form the reader reads: any letter case, CR LF, LF or CR line ends,
    // UTF-16 of either byte order, byte-order marks and blank lines before the first card.
    TVCardStart start;
    if (VCard_FindStart(head, got, start)) FType = abVCard;
  }
  if (FType == abUnknown) return false;
  FRecords.clear();
  FStream = Stream;
  return true;
}

bool TAddressBookFile_Parse::ParseFile() {
  switch (FType) {
    case abUnknown:
      return FInitByArray;
    case abWAB:
      if (!WAB_ParseStream(*FStream, FRecords)) return false;
      return !FRecords.empty();
    case abVCard: {
      FRecords.clear();
      const int64_t pos = FStream->GetPosition();
      const int64_t size = FStream->GetSize();
      if (pos < 0 || size < pos || size - pos > kMaxParsedFileSize) return false;
      std::string text(static_cast<size_t>(size - pos), '\0');
      int64_t got = 0;
      while (got < size - pos) {
        const int64_t n = FStream->Read(text.data() + got, size - pos - got);
        if (n <= 0) break;
        got += n;
      }
      text.resize(static_cast<size_t>(got));
      return VCard_ParseCards(text, FRecords);
    }
  }
  return false;
}

bool TAddressBookFile_Parse::PrepareThumbnail() {
  if (FRecords.empty() && !ParseFile()) return false;
  return FType != abUnknown;
}
