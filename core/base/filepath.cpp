#include "core/base/filepath.h"

#include <cstdint>
#include <cstring>

TFilePath::TFilePath(std::u16string_view FileName, char16_t PathDelim)
    : fFileName(FileName), fMaxLen(static_cast<int32_t>(FileName.size())), fPathDelimeter(PathDelim) {
  if (fFileName.empty()) return;
  fFileNameBuff = fFileName;
  size_t start = fFileNameBuff[0] == PathDelim ? 1 : 0;
  if (start >= fFileNameBuff.size()) {
    fFileNameBuff[0] = 0;
    return;
  }
  fItems.push_back(start);
  for (size_t i = start; i < fFileNameBuff.size(); ++i) {
    if (fFileNameBuff[i] != PathDelim) continue;
    fFileNameBuff[i] = 0;
    if (i + 1 < fFileNameBuff.size()) fItems.push_back(i + 1);
  }
}

const char16_t* TFilePath::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) return nullptr;
  return fFileNameBuff.c_str() + fItems[static_cast<size_t>(Index)];
}

std::u16string_view TFilePath::Item(int32_t Index) const {
  const char16_t* p = Items(Index);
  return p ? std::u16string_view(p) : std::u16string_view();
}

std::u16string TFilePath::ParentFolder() const {
  if (Count() < 2) return {};
  return fFileName.substr(0, fItems.back());
}

std::u16string TFilePath::GetFolderBeforeLevel(int32_t Level) const {
  if (Level >= 0 && Level <= Count() - 2) return fFileName.substr(0, fItems[static_cast<size_t>(Level) + 1]);
  if (Count() > 0 && (Level == Count() - 1 || Level == Count())) return fFileName;
  return {};
}

std::u16string TFilePath::GetFolderAfterLevel(int32_t Level) const {
  if (Level < 0 || Level >= Count()) return {};
  const size_t start = fItems[static_cast<size_t>(Level)];
  return fFileName.substr(start == 0 ? 0 : start - 1);
}

bool TFilePath::UnpackPath(char16_t* Buff, int32_t MaxSizeInBytes) const {
  if (!Buff || MaxSizeInBytes < 2) return false;
  Buff[0] = 0;
  std::vector<std::u16string_view> stack;
  stack.reserve(fItems.size() < kMaxComponents ? fItems.size() : kMaxComponents);
  for (int32_t i = 0; i < Count(); ++i) {
    std::u16string_view c = Item(i);
    if (c == u".") continue;
    if (c == u"..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    // Dropping a component would name another file: refuse the whole path.
    if (stack.size() >= kMaxComponents) return false;
    stack.push_back(c);
  }
  if (int64_t{fMaxLen} * 2 + 4 >= MaxSizeInBytes) return false;
  // The normalised text is never longer than the path plus a leading delimiter.
  size_t pos = 0;
  for (std::u16string_view c : stack) {
    Buff[pos++] = fPathDelimeter;
    std::memcpy(Buff + pos, c.data(), c.size() * sizeof(char16_t));
    pos += c.size();
  }
  Buff[pos] = 0;
  return pos != 0;
}

std::u16string TFilePath::UnpackToString() const {
  if (fMaxLen > (INT32_MAX - 8) / 2) return {};
  std::u16string buf(static_cast<size_t>(fMaxLen) + 4, u'\0');
  if (!UnpackPath(buf.data(), fMaxLen * 2 + 8)) return {};
  return std::u16string(buf.c_str());
}
