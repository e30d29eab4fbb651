#include "formats/summary_tags.h"

#include "core/base/log.h"

namespace {

std::u16string PackStrings(std::initializer_list<const std::u16string*> Strings) {
  std::u16string block;
  for (const std::u16string* s : Strings) {
    block += *s;
    block.push_back(u'\0');
  }
  block.push_back(u'\0');
  return block;
}

// Reads the strings of a block one after the other, each up to its zero character.
void UnpackStrings(const std::u16string& Block, std::initializer_list<std::u16string*> Strings) {
  size_t pos = 0;
  for (std::u16string* s : Strings) {
    const size_t zero = Block.find(u'\0', pos);
    const size_t end = zero == std::u16string::npos ? Block.size() : zero;
    *s = pos < Block.size() ? Block.substr(pos, end - pos) : std::u16string();
    pos = end < Block.size() ? end + 1 : Block.size();
  }
}

}  // namespace

int TTagList::AddByType(TItem Item) {
  if (Item.Type == ttNone || Item.Type > ttMailLetter) {
    LogText(u"Unknown tagType!!!");
    return -1;
  }
  FList.push_back(std::move(Item));
  return static_cast<int>(FList.size());
}

int TTagList::Add(const TWAB_Tag& Tag) {
  TItem item;
  item.Type = ttWAB;
  item.Numbers[0] = Tag.ContactCount;
  item.Blocks[0] = PackStrings({&Tag.Names[0], &Tag.Names[1]});
  item.Blocks[1] = PackStrings({&Tag.EMails[0], &Tag.EMails[1]});
  return AddByType(std::move(item));
}

int TTagList::Add(const TPictureTags& Tag) {
  TItem item;
  item.Type = ttPicture;
  item.Numbers[0] = Tag.Width;
  item.Numbers[1] = Tag.Height;
  return AddByType(std::move(item));
}

int TTagList::Add(const TMusicTags& Tag) {
  TItem item;
  item.Type = ttMusic;
  item.Picture = Tag.Bitmap;
  item.Blocks[0] = PackStrings({&Tag.Title, &Tag.Artist, &Tag.Album, &Tag.Year, &Tag.Comment});
  return AddByType(std::move(item));
}

const TTagList::TItem* TTagList::Item(int Idx) const {
  if (Idx < 1 || Idx > GetCount()) return nullptr;
  return &FList[static_cast<size_t>(Idx - 1)];
}

// Each Get unpacks by the stored type into the fields Tag has; fields of another type's
// payload that Tag lacks are not touched.
TTagType TTagList::Get(int Idx, TWAB_Tag& Tag) const {
  Tag = TWAB_Tag{};
  const TItem* item = Item(Idx);
  if (!item) return ttNone;
  if (item->Type == ttWAB) {
    Tag.ContactCount = item->Numbers[0];
    UnpackStrings(item->Blocks[0], {&Tag.Names[0], &Tag.Names[1]});
    UnpackStrings(item->Blocks[1], {&Tag.EMails[0], &Tag.EMails[1]});
  }
  return item->Type;
}

TTagType TTagList::Get(int Idx, TPictureTags& Tag) const {
  Tag = TPictureTags{};
  const TItem* item = Item(Idx);
  if (!item) return ttNone;
  if (item->Type == ttPicture) {
    Tag.Width = item->Numbers[0];
    Tag.Height = item->Numbers[1];
  }
  return item->Type;
}

TTagType TTagList::Get(int Idx, TMusicTags& Tag) const {
  Tag = TMusicTags{};
  const TItem* item = Item(Idx);
  if (!item) return ttNone;
  if (item->Type == ttMusic) {
    Tag.Bitmap = item->Picture;
    UnpackStrings(item->Blocks[0], {&Tag.Title, &Tag.Artist, &Tag.Album, &Tag.Year, &Tag.Comment});
  }
  return item->Type;
}

void TTagList::Clear() {
  FList.clear();
  Debug_compressed = 0;
  Debug_unccompressed = 0;
}
