// The free gaps of a device: the exact complement of its used ranges.
#pragma once

#include <cstdint>
#include <vector>

enum TRangeType : uint8_t { rtBegin, rtBetween, rtEnd };

// Half-open sector ranges [i_From, i_To).
struct TRange {
  int64_t i_From = 0;
  int64_t i_To = 0;
  TRangeType _Type = rtBetween;
};

class TSegments {
 public:
  // The device's range [Start, Finish).
  TSegments(int64_t Start, int64_t Finish) : From(Start), _To(Finish) {}
  // A used range [Start, Finish); refused (false) when Finish is before Start or the range
  // leaves the device.
  bool Add(int64_t Start, int64_t Finish);
  // The gaps in order: every sector of the device that no used range covers, each run once.
  // A gap at the device's start is rtBegin, one at its end rtEnd (rtEnd when both), the others
  // rtBetween.
  std::vector<TRange> GetRange() const;

  int64_t From;
  int64_t _To;
  std::vector<TRange> Range;  // the used ranges, in the order added
};
