// Small per-file summaries kept for the list of found files, so that a file's contact count
// and first contacts show without parsing it again. Indexes are 1-based.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TTagType : uint8_t {
  ttNone = 0,
  ttPicture = 1,
  ttMusic = 2,
  ttSummaryInformation = 3,
  ttWAB = 4,
  ttMailLetter = 5,
};

struct TWAB_Tag {
  int32_t ContactCount = 0;
  std::u16string Names[2];   // display names of the first two contacts
  std::u16string EMails[2];  // their e-mail addresses
};

struct TPictureTags {
  int32_t Width = -1;
  int32_t Height = -1;
};

// A picture a music tag carries; the list keeps it alive.
class TTagPicture {
 public:
  virtual ~TTagPicture() = default;
};

struct TMusicTags {
  std::u16string Title, Artist, Album, Year, Comment;
  std::shared_ptr<TTagPicture> Bitmap;
};

class TTagList {
 public:
  int Add(const TWAB_Tag& Tag);
  int Add(const TPictureTags& Tag);
  int Add(const TMusicTags& Tag);
  // The stored item's type (whatever type Tag is); ttNone and an empty tag for an index out
  // of range.
  TTagType Get(int Idx, TWAB_Tag& Tag) const;
  TTagType Get(int Idx, TPictureTags& Tag) const;
  TTagType Get(int Idx, TMusicTags& Tag) const;
  int GetCount() const { return static_cast<int>(FList.size()); }
  void Clear();

  int Debug_compressed = 0;
  int Debug_unccompressed = 0;

 private:
  // One packed item: the type, two numbers and the string blocks (each string followed by a
  // zero character, one more zero at the end).
  struct TItem {
    TTagType Type = ttNone;
    int32_t Numbers[2] = {0, 0};
    std::u16string Blocks[2];
    std::shared_ptr<TTagPicture> Picture;
  };
  int AddByType(TItem Item);
  const TItem* Item(int Idx) const;

  std::vector<TItem> FList;
};
