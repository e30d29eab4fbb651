#include "core/engine/address_book_preview.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/stream.h"
#include "core/base/widestr.h"
#include "core/engine/block_file_stream.h"
#include "core/platform/window_hooks.h"
#include "formats/address_book_file.h"
#include "formats/summary_tags.h"
#include "formats/vcard_reader.h"
#include "formats/wab_reader.h"

namespace {

enum class TBookKind { None, Wab, VCard };

TBookKind KindOf(const TNTFS_FIND_DATA& F) {
  std::u16string ext = ExtractFileExtW(FindDataName(F));
  for (char16_t& c : ext)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  if (ext == u".WAB") return TBookKind::Wab;
  if (ext == u".VCF") return TBookKind::VCard;
  return TBookKind::None;
}

// Up to Cap bytes of the file, read in one pass.
bool ReadCapped(const TNTFS_FIND_DATA& F, TDeviceManager& Dm, int64_t Cap, std::vector<uint8_t>& Bytes) {
  auto stream = TBlockFileStream::CreateAuto(F, Dm);
  if (!stream || !stream->valid) return false;
  const int64_t size = std::clamp<int64_t>(stream->GetSize(), 0, Cap);
  Bytes.resize(static_cast<size_t>(size));
  stream->Seek(0, soBeginning);
  int64_t got = 0;
  while (got < size) {
    const int64_t n = stream->Read(Bytes.data() + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  Bytes.resize(static_cast<size_t>(got));
  return true;
}

}  // namespace

TWAB_Arr LoadAddressBook(const TNTFS_FIND_DATA& F, TDeviceManager& DeviceManager) {
  TWAB_Arr contacts;
  const TBookKind kind = KindOf(F);
  if (kind == TBookKind::None) return contacts;
  try {
    std::vector<uint8_t> bytes;
    if (!ReadCapped(F, DeviceManager, kind == TBookKind::Wab ? kMaxPreviewWabSize : kMaxParsedFileSize, bytes))
      return contacts;
    if (kind == TBookKind::VCard) {
      VCard_ParseCards(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), contacts);
    } else {
      TMemoryStream memory(std::move(bytes));
      if (!WAB_ParseStream(memory, contacts)) contacts.clear();
    }
  } catch (const std::exception&) {
    contacts.clear();
  }
  return contacts;
}

TWAB_Tag SummaryTag(const TWAB_Arr& Contacts) {
  TWAB_Tag tag;
  tag.ContactCount = static_cast<int32_t>(Contacts.size());
  for (size_t i = 0; i < 2 && i < Contacts.size(); ++i) {
    tag.Names[i] = Contacts[i].Name.Display;
    tag.EMails[i] = ContactMailAddress(Contacts[i]);
  }
  return tag;
}

bool PreviewAddressBook(TNTFS_FIND_DATA& F, TDeviceManager& DeviceManager, TTagList& Tags) {
  if (KindOf(F) == TBookKind::None) return false;
  F.TagItemIndex = Tags.Add(SummaryTag(LoadAddressBook(F, DeviceManager)));
  ProcessMessages();
  return true;
}
