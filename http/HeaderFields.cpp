#include "http/HeaderFields.h"

#include <algorithm>

#include "util/Ascii.h"
#include "util/ByteReader.h"

namespace orvanta::http {
namespace {

using util::ByteReader;
using util::DecimalOf;
using util::EqualsNoCase;
using util::TrimBlanks;

constexpr std::string_view kHttp = "HTTP/";
constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kBlockEnd = "\r\n\r\n";

void ReadContentRange(std::string_view value, ResponseHeader& out) {
  // "bytes first-last/total" or "bytes first-last/*"; a second field must say the same.
  const bool again = out.RangeFirst >= 0 || out.RangeUnreadable;
  out.RangeUnreadable = true;
  constexpr std::string_view kBytes = "bytes ";
  if (again || value.size() <= kBytes.size() || !util::StartsWithNoCase(value, kBytes)) return;
  value = TrimBlanks(value.substr(kBytes.size()));
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return;
  const std::int64_t first = DecimalOf(TrimBlanks(value.substr(0, dash)));
  const std::int64_t last = DecimalOf(TrimBlanks(value.substr(dash + 1, slash - dash - 1)));
  const std::string_view total_text = TrimBlanks(value.substr(slash + 1));
  const std::int64_t total = total_text == "*" ? -1 : DecimalOf(total_text);
  if (first < 0 || last < first || (total_text != "*" && (total < 0 || last >= total))) return;
  out.RangeUnreadable = false;
  out.RangeFirst = first;
  out.RangeLast = last;
  out.RangeTotal = total;
}

// A Content-Length field's value: one plain decimal number, or a list of numbers (as a proxy
// may join fields: "42, 42"). Into `length` the number when every item says the same; false
// when an item is not a plain number (a sign, blanks inside, 2^63), with `disagree` false.
bool LengthOf(std::string_view value, std::int64_t& length, bool& disagree) {
  length = -1;
  disagree = false;
  for (std::size_t at = 0; at <= value.size();) {
    std::size_t comma = value.find(',', at);
    if (comma == std::string_view::npos) comma = value.size();
    const std::int64_t item = DecimalOf(TrimBlanks(value.substr(at, comma - at)));
    if (item < 0) {
      disagree = false;
      return false;
    }
    if (length >= 0 && item != length) disagree = true;
    length = item;
    at = comma + 1;
  }
  return !disagree;
}

void ReadContentLength(std::string_view value, ResponseHeader& out) {
  if (out.LengthInvalid) return;  // the first problem is the one named
  std::int64_t length = -1;
  bool disagree = false;
  if (LengthOf(value, length, disagree)) {
    if (out.ContentLength < 0 || out.ContentLength == length) {
      out.ContentLength = length;
      return;
    }
    disagree = true;  // another field said otherwise
  }
  out.LengthInvalid = true;
  out.LengthsDisagree = disagree;
  out.ContentLength = -1;
}

void ReadField(std::string_view name, std::string_view value, ResponseHeader& out) {
  if (EqualsNoCase(name, "content-length")) {
    ReadContentLength(value, out);
  } else if (EqualsNoCase(name, "transfer-encoding")) {
    out.Chunked = EqualsNoCase(LastItem(value), "chunked");
  } else if (EqualsNoCase(name, "content-encoding")) {
    out.Coding = ContentCodingOf(value);
  } else if (EqualsNoCase(name, "content-type")) {
    const std::string_view type =
        TrimBlanks(value.substr(0, std::min(value.find(';'), value.size())));
    std::array<char, 64> lower{};
    const std::size_t n = std::min(type.size(), lower.size());
    for (std::size_t i = 0; i < n; ++i) lower[i] = util::AsciiLower(type[i]);
    out.ContentType.Set({lower.data(), n});
  } else if (EqualsNoCase(name, "etag")) {
    out.ETag.Set(value);
  } else if (EqualsNoCase(name, "last-modified")) {
    out.LastModified.Set(value);
  } else if (EqualsNoCase(name, "content-range")) {
    ReadContentRange(value, out);
  }
}

}  // namespace

template <std::size_t N>
void FieldText<N>::Set(std::string_view text) {
  const std::size_t n = std::min(text.size(), N);
  std::copy_n(text.begin(), n, Chars.begin());
  Length = static_cast<std::uint16_t>(n);
}

template struct FieldText<64>;
template struct FieldText<96>;
template struct FieldText<128>;
template struct FieldText<256>;

bool SplitField(std::string_view line, std::string_view& name, std::string_view& value) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = TrimBlanks(line.substr(0, colon));
  value = TrimBlanks(line.substr(colon + 1));
  return true;
}

std::string_view LastItem(std::string_view value) {
  const std::size_t comma = value.rfind(',');
  return TrimBlanks(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

ContentCoding ContentCodingOf(std::string_view value) {
  const std::string_view coding = LastItem(value);
  if (coding.empty() || EqualsNoCase(coding, "identity")) return ContentCoding::None;
  if (EqualsNoCase(coding, "gzip") || EqualsNoCase(coding, "x-gzip")) return ContentCoding::Gzip;
  if (EqualsNoCase(coding, "deflate")) return ContentCoding::Deflate;
  return ContentCoding::Other;
}

HeaderParse ParseResponseHeader(std::span<const std::uint8_t> bytes, ResponseHeader& out) {
  ByteReader r(bytes.first(std::min(bytes.size(), kMaxHeaderBlock)));
  // The bytes so far must be a beginning of "HTTP/".
  const std::size_t start = std::min(bytes.size(), kHttp.size());
  if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start), kHttp.begin()))
    return HeaderParse::Invalid;
  const std::size_t end = r.Find(0, util::AsBytes(kBlockEnd));
  if (end == ByteReader::kNotFound) {
    return bytes.size() >= kMaxHeaderBlock ? HeaderParse::TooLong : HeaderParse::NeedMore;
  }
  out = {};
  out.BlockLength = static_cast<std::uint32_t>(end + kBlockEnd.size());
  const std::span<const std::uint8_t> block = r.Bytes(0, end + kCrlf.size());
  const std::string_view text(reinterpret_cast<const char*>(block.data()), block.size());
  // Status line: "HTTP/x.y SP code ...".
  const std::size_t line_end = text.find(kCrlf);
  const std::string_view status_line = text.substr(0, line_end);
  const std::size_t space = status_line.find(' ');
  if (space == std::string_view::npos || status_line.size() < space + 4)
    return HeaderParse::Invalid;
  const std::int64_t status = DecimalOf(status_line.substr(space + 1, 3));
  if (status < 100 || status > 999) return HeaderParse::Invalid;
  out.Status = static_cast<int>(status);
  ForEachField(
      text.substr(line_end + kCrlf.size()),
      [&out](std::string_view name, std::string_view value) { ReadField(name, value, out); });
  return HeaderParse::Complete;
}

FramingProblem FramingProblemOf(const ResponseHeader& header) {
  if (header.LengthInvalid && !header.Chunked) {
    return header.LengthsDisagree ? FramingProblem::LengthsDisagree
                                  : FramingProblem::LengthUnreadable;
  }
  if (header.Status != 206) return FramingProblem::None;
  if (header.RangeUnreadable) return FramingProblem::RangeUnreadable;
  if (header.RangeFirst < 0) return FramingProblem::PartialWithoutRange;
  if (!header.Chunked && header.ContentLength >= 0 &&
      header.ContentLength != header.RangeLast - header.RangeFirst + 1) {
    return FramingProblem::RangeLengthDisagrees;
  }
  return FramingProblem::None;
}

std::string_view FramingProblemText(FramingProblem problem) {
  switch (problem) {
    case FramingProblem::None:
      return {};
    case FramingProblem::LengthUnreadable:
      return "Content-Length cannot be read";
    case FramingProblem::LengthsDisagree:
      return "two Content-Length values disagree";
    case FramingProblem::RangeUnreadable:
      return "Content-Range cannot be read";
    case FramingProblem::PartialWithoutRange:
      return "206 without one Content-Range";
    case FramingProblem::RangeLengthDisagrees:
      return "Content-Range and Content-Length disagree";
  }
  return {};
}

BodyFraming FramingOf(const FramedHeader& header, bool reply_to_head) {
  if (reply_to_head || header.Status < 200 || header.Status == 204 || header.Status == 304)
    return BodyFraming::None;
  if (header.Chunked) return BodyFraming::Chunked;
  if (header.ContentLength >= 0) return BodyFraming::Length;
  return BodyFraming::UntilClose;
}

}  // namespace orvanta::http
