/*
 * Collects a device's used ranges in any order and derives the gaps by sorting a copy and sweeping
 * it once from start to end.
 */
#include "core/storage/partitions/segments.h"

#include <algorithm>

bool TSegments::Add(int64_t Start, int64_t Finish) {
  if (Start > Finish || Start < From || Finish > _To) return false;
  Range.push_back({Start, Finish, rtBetween});
  return true;
}

std::vector<TRange> TSegments::GetRange() const {
  std::vector<TRange> used = Range;
  std::sort(used.begin(), used.end(), [](const TRange& A, const TRange& B) { return A.i_From < B.i_From; });
  std::vector<TRange> gaps;
  int64_t pos = From;  // the first sector not yet known to be used
  for (const TRange& u : used) {
    if (u.i_To <= u.i_From) continue;  // covers no sector
    if (u.i_From > pos) gaps.push_back({pos, u.i_From, rtBetween});
    // The maximum stops a nested range from moving the position back: on 0..100, used 10..50 and
    // 20..30 leave 0..10 and 50..100.
    pos = std::max(pos, u.i_To);
  }
  if (pos < _To) gaps.push_back({pos, _To, rtBetween});
  for (TRange& g : gaps) {
    if (g.i_From == From) g._Type = rtBegin;
    if (g.i_To == _To) g._Type = rtEnd;
  }
  return gaps;
}
