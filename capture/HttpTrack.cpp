#include "capture/HttpTrack.h"

#include <algorithm>

namespace orvanta::capture {

bool HttpTrack::AddAhead(std::uint64_t start, std::uint64_t end) {
  start = std::max(start, InOrderEnd);
  if (start >= end) return true;
  // The ranges are sorted and neither overlap nor touch: find the first that ends at or after
  // `start`, then join every one that the new range reaches.
  std::size_t i = 0;
  while (i < AheadCount && Ahead[i].End < start) ++i;
  std::size_t j = i;
  while (j < AheadCount && Ahead[j].Start <= end) ++j;
  if (i == j) {  // touches none: insert
    if (AheadCount == kAheadRanges) return false;
    std::copy_backward(Ahead.begin() + i, Ahead.begin() + AheadCount,
                       Ahead.begin() + AheadCount + 1);
    Ahead[i] = {start, end};
    ++AheadCount;
    return true;
  }
  const ByteRange joined{std::min(start, Ahead[i].Start), std::max(end, Ahead[j - 1].End)};
  Ahead[i] = joined;
  std::copy(Ahead.begin() + j, Ahead.begin() + AheadCount, Ahead.begin() + i + 1);
  AheadCount = static_cast<std::uint8_t>(AheadCount - (j - i - 1));
  return true;
}

void HttpTrack::AdvanceInOrder() {
  std::size_t n = 0;
  while (n < AheadCount && Ahead[n].Start <= InOrderEnd) {
    InOrderEnd = std::max(InOrderEnd, Ahead[n].End);
    ++n;
  }
  if (n == 0) return;
  std::copy(Ahead.begin() + n, Ahead.begin() + AheadCount, Ahead.begin());
  AheadCount = static_cast<std::uint8_t>(AheadCount - n);
}

bool HttpTrack::JoinBelow(std::uint64_t below) {
  std::size_t best = AheadCount;
  std::uint64_t best_gap = kNoLimit;
  for (std::size_t i = 0; i + 1 < AheadCount; ++i) {
    if (Ahead[i + 1].Start > below) break;
    const std::uint64_t gap = Ahead[i + 1].Start - Ahead[i].End;
    if (gap < best_gap) {
      best_gap = gap;
      best = i;
    }
  }
  if (best == AheadCount) return false;
  Ahead[best].End = Ahead[best + 1].End;
  std::copy(Ahead.begin() + best + 2, Ahead.begin() + AheadCount, Ahead.begin() + best + 1);
  --AheadCount;
  return true;
}

void HttpTrack::PushRequest(const RequestLine& request) {
  if (RequestsLost) return;
  if (RequestCount == kPendingRequests) {
    RequestsLost = true;
    return;
  }
  Requests[(RequestHead + RequestCount) % kPendingRequests] = request;
  ++RequestCount;
}

bool HttpTrack::PopRequest(RequestLine& out) {
  if (RequestsLost || RequestCount == 0) return false;
  out = Requests[RequestHead];
  RequestHead = static_cast<std::uint8_t>((RequestHead + 1) % kPendingRequests);
  --RequestCount;
  return true;
}

}  // namespace orvanta::capture
