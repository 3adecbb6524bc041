#include "capture/CaptureReport.h"

#include <algorithm>
#include <system_error>

#include "platform/AddressText.h"

namespace orvanta::capture {

std::string_view KindName(CaptureKind kind) {
  switch (kind) {
    case CaptureKind::Flv:
      return "flv";
    case CaptureKind::Swf:
      return "swf";
    case CaptureKind::Wmv:
      return "wmv";
    case CaptureKind::WmvStream:
      return "wmv-stream";
    case CaptureKind::MmsHttp:
      return "mms-http";
    case CaptureKind::Rtsp:
      return "rtsp";
    case CaptureKind::Media:
      return "media";
  }
  // Reached only by a value outside the named kinds.
  return "unknown";
}

std::string_view FileProgram::ReasonText() const {
  switch (Lookup) {
    case ProgramLookup::NotMade:
      return "not looked up";
    case ProgramLookup::Replay:
      return "replay";
    case ProgramLookup::Answered:
      break;
  }
  return platform::ProgramReasonText(Reason);
}

// A media file is named by its extension, so a path ending in "clip.mp4" gives "mp4". The kind's
// general name stands in when the last dot belongs to a folder, nothing follows it, or the
// extension is not plain ASCII.
std::string CaptureFileFacts::KindText() const {
  if (Kind != CaptureKind::Media) return std::string(KindName(Kind));
  const std::size_t dot = Path.rfind(u'.');
  const std::size_t slash = Path.rfind(u'/');
  std::string extension;
  if (dot == std::u16string::npos || (slash != std::u16string::npos && slash > dot)) {
    return std::string(KindName(Kind));
  }
  for (const char16_t c : std::u16string_view(Path).substr(dot + 1)) {
    if (c > 0x7F) return std::string(KindName(Kind));
    extension.push_back(static_cast<char>(c));
  }
  return extension.empty() ? std::string(KindName(Kind)) : extension;
}

std::string EndpointText(const Endpoint& endpoint) {
  if (endpoint.Ipv6) {
    // The brackets keep the address's own colons apart from the one before the port.
    std::string text(1, '[');
    text.append(platform::FormatIPv6Address(endpoint.Address6));
    text.append("]:");
    text.append(std::to_string(endpoint.Port));
    return text;
  }
  return platform::FormatIPv4Address(endpoint.Address) + ":" + std::to_string(endpoint.Port);
}

std::string GroupedDecimal(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right so earlier positions stay valid: 1234567 becomes 1234,567 and then
  // 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

WriteFailure FailureOfError(int error) {
  if (error == static_cast<int>(std::errc::no_space_on_device)) return WriteFailure::DiskFull;
  if (error == static_cast<int>(std::errc::no_such_file_or_directory))
    return WriteFailure::FileRemoved;
  return WriteFailure::IoError;
}

// Keeps the ranges sorted, disjoint and not touching, with bytes_ as the sum of their lengths, so
// bytes written twice count once.
void WrittenRanges::Add(std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  end_ = std::max(end_, end);
  // The common case: an append to (or a rewrite inside) the last range.
  if (!ranges_.empty() && start >= ranges_.back().Start && start <= ranges_.back().End) {
    ByteRange& last = ranges_.back();
    if (end > last.End) {
      bytes_ += end - last.End;
      last.End = end;
    }
    return;
  }
  // The ranges that overlap or touch [start, end) are joined with it.
  auto first = std::lower_bound(ranges_.begin(), ranges_.end(), start,
                                [](const ByteRange& r, std::uint64_t at) { return r.End < at; });
  // With [0,10) and [20,30) held, adding [10,20) takes in both: bytes_ loses 10 and 10, gains 30,
  // and one range [0,30) remains.
  auto last = first;
  ByteRange joined{start, end};
  while (last != ranges_.end() && last->Start <= end) {
    joined.Start = std::min(joined.Start, last->Start);
    joined.End = std::max(joined.End, last->End);
    bytes_ -= last->End - last->Start;
    ++last;
  }
  bytes_ += joined.End - joined.Start;
  if (first != last) {
    *first = joined;
    ranges_.erase(first + 1, last);
    return;
  }
  if (ranges_.size() == ranges_.capacity()) {
    // Grown in a few steps to at most kMaxRanges + 1: most files never need more than one.
    const std::size_t at = static_cast<std::size_t>(first - ranges_.begin());
    // Reserving invalidates iterators, hence the index. The one extra place is for the range
    // inserted before the shortest is dropped.
    ranges_.reserve(std::min(std::max<std::size_t>(4, 2 * ranges_.capacity()), kMaxRanges + 1));
    first = ranges_.begin() + static_cast<std::ptrdiff_t>(at);
  }
  ranges_.insert(first, joined);
  if (ranges_.size() <= kMaxRanges) return;
  // Bounded: the shortest range is forgotten and counts as missing with the gaps beside it.
  const auto shortest = std::min_element(
      ranges_.begin(), ranges_.end(),
      [](const ByteRange& a, const ByteRange& b) { return a.End - a.Start < b.End - b.Start; });
  forgotten_ += shortest->End - shortest->Start;
  bytes_ -= shortest->End - shortest->Start;
  ranges_.erase(shortest);
}

// Leaves end_ as it was, so the furthest end reached outlives the ranges.
void WrittenRanges::Clear() {
  forgotten_ = 0;
  bytes_ = 0;
  ranges_.clear();
}

std::vector<ByteRange> CaptureFileFacts::Missing() const {
  // An expected size of zero or less adds nothing to the limit. With [0,100) and [150,200) written
  // and 300 expected, the gaps are [100,150) and [200,300).
  const std::uint64_t limit = std::max<std::uint64_t>(
      Size(), ExpectedSize > 0 ? static_cast<std::uint64_t>(ExpectedSize) : 0);
  std::vector<ByteRange> missing;
  std::uint64_t at = 0;
  for (const ByteRange& r : Written.Ranges()) {
    if (r.Start > at) missing.push_back({at, std::min(r.Start, limit)});
    at = std::max(at, r.End);
  }
  if (at < limit) missing.push_back({at, limit});
  return missing;
}

std::uint64_t CaptureFileFacts::MissingBytes() const {
  std::uint64_t n = 0;
  for (const ByteRange& r : Missing()) n += r.End - r.Start;
  return n;
}

bool CaptureFileFacts::Complete() const {
  return Failure == WriteFailure::None && !FramingLost && FramingInvalid.empty() &&
         ConflictingBytes == 0 && !BodyDamaged && Missing().empty() && MissingSegments.empty();
}

std::string CaptureFileFacts::FailureText() const {
  const std::string after = " after " + GroupedDecimal(FailureAfterBytes) + " bytes";
  switch (Failure) {
    case WriteFailure::None:
      return {};
    case WriteFailure::DiskFull:
      return "disk full" + after;
    case WriteFailure::IoError:
      return "I/O error" + after;
    case WriteFailure::FileRemoved:
      return "file removed" + after;
    case WriteFailure::OpenFailed:
      return "cannot open the file" + after;
  }
  return {};
}

bool CaptureFileFacts::ClaimedByAnother() const {
  return Failure == WriteFailure::OpenFailed &&
         FailureError == static_cast<int>(std::errc::file_exists);
}

void CaptureFileFacts::NoteFailure(WriteFailure failure, int error) {
  // The first failure wins; later ones are usually its consequences.
  if (Failure != WriteFailure::None || failure == WriteFailure::None) return;
  Failure = failure;
  FailureError = error;
  FailureAfterBytes = Written.Bytes();
}

void CaptureFileFacts::NoteRemoved() {
  // Must come before Clear, or the failure would be recorded after 0 bytes. The ranges go even
  // when an earlier failure is kept.
  NoteFailure(WriteFailure::FileRemoved, 0);
  Written.Clear();
}

}  // namespace orvanta::capture
