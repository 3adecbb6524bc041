#pragma once  // A part of a segmented stream that its joined file lacks: the join's and the
              // report's.

#include <cstdint>
#include <string>

namespace orvanta::util {

/// A part of a stream that is not in the joined file.
struct MissingSegment {
  /// The absolute URL of the segment (or initialisation segment) as the playlist lists it.
  std::string Url;
  /// True when the bytes that are missing are known: [RangeStart, RangeStart + RangeLength) of
  /// that resource (a byte-range entry never captured, or the part of one a cut capture lacks).
  bool HasRange = false;
  std::uint64_t RangeStart = 0;
  std::uint64_t RangeLength = 0;
};

}  // namespace orvanta::util
