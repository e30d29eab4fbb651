#include "core/fs/volume_path.h"

std::vector<std::u16string_view> SplitVolumePath(std::u16string_view Path) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start <= Path.size()) {
    size_t end = Path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = Path.size();
    if (end > start) parts.push_back(Path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::u16string NormaliseVolumePath(std::u16string_view Path, size_t MaxLength) {
  std::vector<std::u16string_view> kept;
  for (std::u16string_view part : SplitVolumePath(Path)) {
    if (part == u".") continue;
    if (part == u"..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::u16string out;
  for (std::u16string_view part : kept) {
    out += u'\\';
    out += part;
  }
  if (out.empty()) out = u"\\";
  if (out.size() > MaxLength) return {};
  return out;
}
