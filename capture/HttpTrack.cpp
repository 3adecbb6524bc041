#include "capture/HttpTrack.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace orvanta::capture {

bool HttpTrack::AddAhead(std::uint64_t start, std::uint64_t end) {
  start = std::max(start, InOrderEnd);
  if (start >= end) return true;
  if (start == InOrderEnd && AheadCount == 0) {
    // The common case, a segment in order: the list is not read.
    InOrderEnd = end;
    return true;
  }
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

bool PendingRequests::Push(const http::RequestLine& request) {
  if (count_ == kMaxRequests) return false;
  const std::string_view target = request.Target.View();
  const std::string_view host = request.Host.View();
  const std::size_t at = bytes_.size();
  try {
    bytes_.resize(at + kEntryHead + target.size() + host.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  char* entry = bytes_.data() + at;
  entry[0] = request.Head ? 1 : 0;
  entry[1] = static_cast<char>(target.size() & 0xFF);
  entry[2] = static_cast<char>(target.size() >> 8);
  entry[3] = static_cast<char>(host.size());
  std::copy(target.begin(), target.end(), entry + kEntryHead);
  std::copy(host.begin(), host.end(), entry + kEntryHead + target.size());
  ++count_;
  return true;
}

namespace {

static_assert(sizeof(http::RequestLine{}.Host.Chars) <= 0xFF &&
                  sizeof(http::RequestLine{}.Target.Chars) <= 0xFFFF,
              "an entry's lengths fit in its head");

std::size_t TargetLength(const char* entry) {
  return static_cast<std::uint8_t>(entry[1]) | std::size_t{static_cast<std::uint8_t>(entry[2])}
                                                   << 8;
}

}  // namespace

bool PendingRequests::Front(http::RequestLine& out) const {
  if (count_ == 0) return false;
  const char* entry = bytes_.data();
  const std::size_t target = TargetLength(entry);
  const std::size_t host = static_cast<std::uint8_t>(entry[3]);
  out.Head = entry[0] != 0;
  out.Target.Set({entry + kEntryHead, target});
  out.Host.Set({entry + kEntryHead + target, host});
  return true;
}

void PendingRequests::Pop() {
  if (count_ == 0) return;
  const std::size_t length =
      kEntryHead + TargetLength(bytes_.data()) + static_cast<std::uint8_t>(bytes_[3]);
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(length));
  --count_;
}

void RequestTrack::Push(const http::RequestLine& request) {
  if (!Lost && !Pending.Push(request)) Lost = true;
}

bool RequestTrack::Front(http::RequestLine& out) const {
  return !Lost && Pending.Front(out);
}

}  // namespace orvanta::capture
