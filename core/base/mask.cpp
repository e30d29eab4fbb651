#include "core/base/mask.h"

#include "core/platform/nls.h"

bool MatchWildcard(std::u16string_view Name, std::u16string_view Mask) {
  // Greedy walk that remembers the last "*": on a mismatch that star takes one more character.
  // Linear in practice, never recursive, so hostile names cannot exhaust the stack.
  size_t n = 0, m = 0;
  size_t starMask = std::u16string_view::npos, starName = 0;
  while (n < Name.size()) {
    if (m < Mask.size() && Mask[m] == u'*') {
      starMask = m++;
      starName = n;
    } else if (m < Mask.size() && (Mask[m] == u'?' || Mask[m] == Name[n])) {
      ++m;
      ++n;
    } else if (starMask != std::u16string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < Mask.size() && Mask[m] == u'*') ++m;
  return m == Mask.size();
}

bool MatchesMaskListUpper(std::u16string_view Name, std::u16string_view UpperMasks) {
  const std::u16string name = UpperCaseW(Name);
  size_t start = 0;
  while (true) {
    size_t semi = UpperMasks.find(u';', start);
    if (semi == std::u16string_view::npos) {
      std::u16string_view last = UpperMasks.substr(start);
      return !last.empty() && MatchWildcard(name, last);
    }
    if (MatchWildcard(name, UpperMasks.substr(start, semi - start))) return true;
    start = semi + 1;
  }
}

bool MatchesMaskList(std::u16string_view Name, std::u16string_view Masks) {
  return MatchesMaskListUpper(Name, UpperCaseW(Masks));
}
