#pragma once  // HTTP header blocks: fields, a response's status and the fields that frame its body.

// A header block is text: a start line, then "name: value" lines, each ending in CR LF, then an
// empty line. HTTP/1.1 sends it as it stands; HTTP/2 and HTTP/3 stages build the same text from
// their fields, so one reader applies the same rules to all of them. Every read of the bytes goes
// through util::ByteReader with explicit bounds; no block is read beyond kMaxHeaderBlock bytes.
//
// The fields that frame and place a body are believed only when they are plain: a Content-Length
// is one decimal number (or a list of one number repeated), every Content-Length field of the
// block says the same, and a Content-Range is "bytes first-last/total" with first <= last <
// total (or total "*"). Anything else is a framing problem (FramingProblem): the body's length
// or its place in the resource is unknown, and a receiver must not guess it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvanta::http {

/// The longest header block followed: a longer one is lost framing.
inline constexpr std::size_t kMaxHeaderBlock = 65536;

/// A header field's value kept as text (cut to its room, never more).
template <std::size_t N>
struct FieldText {
  std::array<char, N> Chars{};
  std::uint16_t Length = 0;
  [[nodiscard]] std::string_view View() const { return {Chars.data(), Length}; }
  void Set(std::string_view text);
  bool operator==(const FieldText& other) const { return View() == other.View(); }
};

/// Splits one field line into its name and value, both without surrounding blanks; false when
/// the line has no colon.
[[nodiscard]] bool SplitField(std::string_view line, std::string_view& name,
                              std::string_view& value);

/// Calls `on_field(name, value)` for each field line of `lines` (CR LF separated; lines without
/// a colon are passed over).
template <typename OnField>
void ForEachField(std::string_view lines, OnField&& on_field) {
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t next = lines.find("\r\n", at);
    if (next == std::string_view::npos) next = lines.size();
    std::string_view name, value;
    if (SplitField(lines.substr(at, next - at), name, value)) on_field(name, value);
    at = next + 2;
  }
}

/// The last comma-separated item of a field value, without blanks.
[[nodiscard]] std::string_view LastItem(std::string_view value);

/// A body's Content-Encoding: None is identity (or no field); Other is one no decoder undoes.
enum class ContentCoding : std::uint8_t { None, Gzip, Deflate, Other };

/// The coding a Content-Encoding value names by its last item: "gzip" and "x-gzip" give Gzip,
/// "deflate" Deflate, "identity" and an empty value None (letter case ignored), anything else
/// Other.
[[nodiscard]] ContentCoding ContentCodingOf(std::string_view value);

/// What a response's header block says about the framing of its body: all that a framer keeps
/// of it while the body passes.
struct FramedHeader {
  std::uint32_t BlockLength = 0;  // the bytes of the block, its closing empty line included
  int Status = 0;
  std::int64_t ContentLength = -1;  // -1: none, or LengthInvalid
  bool Chunked = false;             // Transfer-Encoding names chunked last
  /// A Content-Length that is not a plain decimal number, or fields that disagree: the body's
  /// length is unknown (without chunked framing it runs to the connection's end).
  bool LengthInvalid = false;
};

/// Why the fields that frame or place a body cannot be believed.
enum class FramingProblem : std::uint8_t {
  None,
  LengthUnreadable,      // a Content-Length that is not a plain decimal number (at most 18 digits)
  LengthsDisagree,       // Content-Length values that differ
  RangeUnreadable,       // a 206 whose Content-Range is not one satisfied byte range
  PartialWithoutRange,   // a 206 without a Content-Range (several ranges, or none named)
  RangeLengthDisagrees,  // a Content-Range whose length is not the Content-Length
};

/// What a response's header block says about its body.
struct ResponseHeader : FramedHeader {
  ContentCoding Coding = ContentCoding::None;
  FieldText<64> ContentType;  // lower case, parameters cut off
  FieldText<96> ETag;
  FieldText<64> LastModified;
  /// Content-Range "bytes first-last/total": RangeFirst -1 when absent or not of that form;
  /// RangeTotal -1 when "*".
  std::int64_t RangeFirst = -1;
  std::int64_t RangeLast = -1;
  std::int64_t RangeTotal = -1;
  /// A Content-Range field was there but not of that form.
  bool RangeUnreadable = false;
  /// Content-Length values that are plain but differ (LengthInvalid is set too).
  bool LengthsDisagree = false;
};

/// The first framing problem of a response's header block: its Content-Length (when the body
/// is not chunked), then for a 206 its Content-Range, which must name one range whose length is
/// the Content-Length when both are given. None for a header whose framing can be believed.
[[nodiscard]] FramingProblem FramingProblemOf(const ResponseHeader& header);
/// The problem in a few words ("two Content-Length values disagree"); empty for None.
[[nodiscard]] std::string_view FramingProblemText(FramingProblem problem);

enum class HeaderParse : std::uint8_t { NeedMore, Complete, Invalid, TooLong };

/// Reads a response header block at the start of `bytes`: Complete (with `out` filled) when
/// "\r\n\r\n" ends it within kMaxHeaderBlock bytes, NeedMore when the bytes so far could still
/// start one, Invalid when they cannot ("HTTP/" missing, no status code), TooLong when
/// kMaxHeaderBlock bytes hold no end of it.
[[nodiscard]] HeaderParse ParseResponseHeader(std::span<const std::uint8_t> bytes,
                                              ResponseHeader& out);

/// How a body ends: no body; after Content-Length bytes; with its last chunk; at the
/// connection's end (HTTP/1.1); at its stream's end (HTTP/2 and HTTP/3 without a length).
enum class BodyFraming : std::uint8_t { None, Length, Chunked, UntilClose, UntilStreamEnd };

/// How the body after `header` is framed: none for 1xx, 204, 304 and the reply to HEAD;
/// chunked when Transfer-Encoding says so (it wins over Content-Length); by a Content-Length
/// that can be believed; else it runs to the connection's end.
[[nodiscard]] BodyFraming FramingOf(const FramedHeader& header, bool reply_to_head);

}  // namespace orvanta::http
