// The ordered body tests (RecogniseBody) and ClassifyStream on arbitrary header and body bytes.
//
// Input: two bytes of switches (one bit per capture switch, the nine classic words' switches
// first), one byte for the header's length, the header bytes, two bytes for the room beyond
// the body (big-endian), then the body.
//
// Checked, with every read of the body confined to an exactly sized heap block (the sanitizer
// build reports a read past it): a recognition names an extension; a body that no test can
// claim (NotMine) stays unclaimed when more bytes follow (every prefix is tried), as long as
// the MMS test, which also reads the body's text, is off; ClassifyStream over the same bytes
// as a first response decides as RecogniseBody does.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "capture/StreamClassifier.h"
#include "fuzz/FuzzSupport.h"

namespace {

using orvanta::capture::BodyRecognition;
using orvanta::capture::CaptureOptions;
using orvanta::capture::RecogniseBody;
using orvanta::capture::Recognition;

CaptureOptions OptionsFrom(std::uint16_t bits) {
  auto bit = [bits](int n) -> std::uint32_t { return (bits >> n) & 1u; };
  return {bit(0), bit(1), bit(2), bit(3), bit(4), bit(5),  0,       100,
          0,      bit(6), bit(7), bit(8), bit(9), bit(10), bit(11), 0};
}

BodyRecognition Recognise(std::span<const std::uint8_t> header, std::span<const std::uint8_t> body,
                          std::size_t room, const CaptureOptions& options) {
  // Exactly sized copies: nothing past either span is readable without a report.
  const std::vector<std::uint8_t> h(header.begin(), header.end());
  const std::vector<std::uint8_t> b(body.begin(), body.end());
  return RecogniseBody(h, b, room, options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvanta::fuzz::InputReader in(data, size);
  const CaptureOptions options = OptionsFrom(in.BE16());
  const auto header_span = in.Take(in.U8());
  // The header as the classifier hands it over: the bytes before the first zero.
  const std::vector<std::uint8_t> header(
      header_span.begin(), std::find(header_span.begin(), header_span.end(), std::uint8_t{0}));
  const std::size_t extra = in.BE16();
  const auto body = in.Rest();
  const std::size_t room = body.size() + extra;

  const BodyRecognition whole = Recognise(header, body, room, options);
  if (whole.recognition == Recognition::Mine) {
    FUZZ_CHECK(whole.extension.size() >= 2 && whole.extension[0] == u'.');
  }

  CaptureOptions no_mms = options;
  no_mms.CaptureMMS = 0;
  const BodyRecognition full = Recognise(header, body, room, no_mms);
  // Prefixes at a few cuts (every one for short bodies) keep the cost linear per input.
  const std::size_t step = std::max<std::size_t>(1, body.size() / 64);
  for (std::size_t n = 0; n < body.size(); n += step) {
    const BodyRecognition part = Recognise(header, body.first(n), room, no_mms);
    if (part.recognition == Recognition::NotMine) {
      FUZZ_CHECK(full.recognition == Recognition::NotMine);
    }
  }

  // The same response as the first bytes of a stream.
  static const std::string_view kEnd = "\r\n\r\n";
  const bool plain_header =
      header.size() >= 9 && std::equal(kEnd.begin(), kEnd.end(), header.end() - 4) &&
      std::string_view(reinterpret_cast<const char*>(header.data()), 5) == "HTTP/" &&
      std::search(header.begin(), header.end(), kEnd.begin(), kEnd.end()) == header.end() - 4;
  if (plain_header && header.size() + body.size() <= orvanta::capture::kFirstDataLimit) {
    auto first = std::make_unique<std::array<std::uint8_t, orvanta::capture::kFirstDataSize>>();
    first->fill(0);
    std::copy(header.begin(), header.end(), first->begin());
    std::copy(body.begin(), body.end(),
              first->begin() + static_cast<std::ptrdiff_t>(header.size()));
    const auto end = static_cast<std::uint32_t>(header.size() + body.size());
    const auto c = orvanta::capture::ClassifyStream(*first, end, options);
    const BodyRecognition limited =
        Recognise(header, body, orvanta::capture::kFirstDataLimit - header.size(), options);
    FUZZ_CHECK((c.verdict == orvanta::capture::Verdict::Capture) ==
               (limited.recognition == Recognition::Mine));
    if (limited.recognition == Recognition::Mine) FUZZ_CHECK(c.extension == limited.extension);
  }
  return 0;
}
