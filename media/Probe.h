#pragma once  // What a probe of a media format sees of a response body and what it answers, and
              // the small checks every probe is written with.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "util/ByteReader.h"

namespace orvanta::media {

/// The formats of the table (MediaFormat.h), in its order.
enum class Format : std::uint8_t {
  Flv,
  Swf,
  Asf,
  Mp4,
  QuickTime,
  Mp4Audio,
  ThreeGp,
  Mp4Segment,
  WebM,
  Matroska,
  MpegTs,
  Mp3,
  Aac,
  Ogg,
  Opus,
  Flac,
  Hls,
  Dash,  // the last; the table is checked to hold one record each, in this order
};

/// What one probe says of a body.
enum class Recognition {
  NotMine,   // no further byte can make the body this probe's format
  NeedMore,  // the bytes so far fit; more bytes (within the room) decide
  Mine,      // the body is of this probe's format
};

/// What a probe sees of one HTTP response: only these spans, nothing past them.
struct Body {
  /// The media type the header's Content-Type names, without blanks and parameters; empty
  /// when there is none.
  std::span<const std::uint8_t> content_type;
  /// The body bytes gathered so far.
  std::span<const std::uint8_t> bytes;
  /// The body bytes that can ever be gathered (at least bytes.size()): a signature reaching
  /// past it is never confirmed.
  std::size_t room = 0;
};

/// A probe's answer; the format counts only when Mine (a family's probe names the member).
struct Answer {
  Recognition recognition = Recognition::NotMine;
  Format format = Format::Flv;
};

/// A probe: a pure test of one body, reading only the spans of `body`.
using Probe = Answer (*)(const Body& body);

// ---- The checks probes are made of ----

[[nodiscard]] inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

[[nodiscard]] constexpr Answer Mine(Format format) {
  return {Recognition::Mine, format};
}
inline constexpr Answer kNotMine{};

/// The answer of `recognition` for `format`.
[[nodiscard]] constexpr Answer As(Recognition recognition, Format format) {
  return {recognition, format};
}

/// For a test that needs the body bytes before `end`, which are not all there: NeedMore while
/// they can still arrive, NotMine when they lie past the room.
[[nodiscard]] inline Recognition Wait(const Body& body, std::size_t end) {
  return end <= body.room ? Recognition::NeedMore : Recognition::NotMine;
}

/// `signature` at body offset `pos`, judged on the bytes that are there: NotMine as soon as
/// one of them differs, Mine when all are there, else Wait for the rest.
[[nodiscard]] inline Recognition Signature(const Body& body, std::size_t pos,
                                           std::span<const std::uint8_t> signature) {
  const std::size_t size = body.bytes.size();
  const std::size_t have = pos >= size ? 0 : std::min(signature.size(), size - pos);
  const auto from = body.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(pos, size));
  if (!std::equal(signature.begin(), signature.begin() + static_cast<std::ptrdiff_t>(have), from))
    return Recognition::NotMine;
  return have == signature.size() ? Recognition::Mine : Wait(body, pos + signature.size());
}

[[nodiscard]] inline Recognition Signature(const Body& body, std::size_t pos,
                                           std::string_view signature) {
  return Signature(body, pos, AsBytes(signature));
}

/// Whether `bytes` hold `signature` wholly at `pos`.
[[nodiscard]] inline bool At(std::span<const std::uint8_t> bytes, std::size_t pos,
                             std::span<const std::uint8_t> signature) {
  return util::ByteReader(bytes).StartsWith(pos, signature);
}

[[nodiscard]] inline bool At(std::span<const std::uint8_t> bytes, std::size_t pos,
                             std::string_view signature) {
  return At(bytes, pos, AsBytes(signature));
}

/// Whether `text` begins with `prefix` (lower case), its letters in any case.
[[nodiscard]] inline bool StartsWithIgnoringCase(std::span<const std::uint8_t> text,
                                                 std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const std::uint8_t c = text[i];
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != static_cast<unsigned char>(prefix[i]))
      return false;
  }
  return true;
}

/// Whether `text` is `name` (lower case), its letters in any case.
[[nodiscard]] inline bool EqualsIgnoringCase(std::span<const std::uint8_t> text,
                                             std::string_view name) {
  return text.size() == name.size() && StartsWithIgnoringCase(text, name);
}

}  // namespace orvanta::media
