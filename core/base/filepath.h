// A path split once into its components, answering questions about its levels and its
// normalised form. One object per path; not shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TFilePath {
 public:
  // A leading and a trailing delimiter add no component; two in a row give an empty one.
  TFilePath(std::u16string_view FileName, char16_t PathDelim);
  virtual ~TFilePath() = default;
  TFilePath(const TFilePath&) = delete;
  TFilePath& operator=(const TFilePath&) = delete;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // Component Index as a zero-terminated text inside the object (valid while it lives).
  const char16_t* Items(int32_t Index) const;
  std::u16string_view Item(int32_t Index) const;

  // The path up to and including the delimiter before the last component; "" for fewer than 2.
  std::u16string ParentFolder() const;
  // The path up to and including the delimiter before component Level + 1, for 0 <= Level <=
  // Count - 2; the whole path for Level = Count - 1 or Count; else "".
  std::u16string GetFolderBeforeLevel(int32_t Level) const;
  // The path from the delimiter before component Level to its end (the whole path for a
  // component at the very start), for 0 <= Level < Count; else "".
  std::u16string GetFolderAfterLevel(int32_t Level) const;

  // The normalised path ("." dropped, ".." takes back one component), each component after
  // the delimiter, zero-terminated, into Buff. False, with an empty text written when there is
  // room for it, when the buffer is too small, when the path holds more than 256 components to
  // keep, or when nothing is left.
  bool UnpackPath(char16_t* Buff, int32_t MaxSizeInBytes) const;
  // UnpackPath as a string ("" on failure).
  std::u16string UnpackToString() const;

  static constexpr int kMaxComponents = 256;

 private:
  std::u16string fFileName;
  std::u16string fFileNameBuff;  // the path with every delimiter replaced by a zero
  int32_t fMaxLen = 0;
  char16_t fPathDelimeter;
  std::vector<size_t> fItems;  // start of each component in fFileNameBuff
};
