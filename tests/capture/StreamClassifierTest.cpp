#include "capture/StreamClassifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/capture/Switches.h"
#include "tests/capture/TestBytes.h"

namespace orvanta::capture {
namespace {

using test::Cat;
using test::HttpHeader;
using test::kAsfGuid;
using test::kFlvBody;
using test::Repeat;
using test::TextBytes;

constexpr CaptureOptions kAllOn = test::AllKinds();
constexpr std::string_view kMmsLine = "Content-Type: application/vnd.ms.wms-hdr.asfv1\r\n";

// Works on a copy, so switching a kind off for one case leaves kAllOn and the other cases as they
// were.
CaptureOptions With(std::uint32_t CaptureOptions::*word, std::uint32_t value,
                    CaptureOptions options = kAllOn) {
  options.*word = value;
  return options;
}

// ---- The ordered recognition tests over gathered first bytes ----

struct ClassifyCase {
  const char* name;
  std::vector<std::uint8_t> gathered;
  CaptureOptions options;
  Verdict verdict;
  // The kind, extension and header length are compared only for a Capture verdict; in the other
  // cases they are fillers.
  StreamKind kind;
  std::u16string_view extension;
  // Offset of the first byte that belongs in the file. It is 0 for RTSP and MMS, whose files keep
  // the response header, and the body's offset for the other kinds.
  std::uint32_t header_length;
};

TEST(ClassifyStream, FirstApplicableTestDecides) {
  const auto header = HttpHeader();
  // Offset of the first body byte after the plain header, and so the expected header length of the
  // cases that use that header.
  const auto b = static_cast<std::uint32_t>(header.size());
  const auto mms_header = HttpHeader(kMmsLine);
  // The GUID sits 12 bytes into the body: two bytes of "$H", two more, then eight zeros. The "$"
  // test looks for it at just that distance, so a change in the lengths before it would make the
  // framed cases undecided.
  const auto framed = Cat({TextBytes("$H"), {0x10, 0x00}, Repeat(0, 8), kAsfGuid, Repeat(7, 4)});
  // The cases vary one condition at a time: a kind switched off, a signature cut short, or two
  // tests that could both apply. An FLV body wins over an MMS header, while an MMS header shuts
  // out the "$" test. In http_status_not_examined the length 26 is the 22 characters of the status
  // line plus the four bytes of the header's end. For SWF, version bytes up to 0x0c pass and 0x0d
  // does not.
  const ClassifyCase kCases[] = {
      {"flv_body", Cat({header, kFlvBody}), kAllOn, Verdict::Capture, StreamKind::Plain, u".flv",
       b},
      {"flv_off",
       Cat({header, kFlvBody}),
       With(&CaptureOptions::CaptureFLV, 0),
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"header_block_only", header, kAllOn, Verdict::Undecided, StreamKind::Plain, {}, 0},
      {"no_header_end_yet",
       TextBytes("HTTP/1.1 200 OK\r\nServer: x\r\n"),
       kAllOn,
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"flv_signature_cut_short",
       Cat({header, TextBytes("FLV")}),
       kAllOn,
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"http_status_not_examined", Cat({TextBytes("HTTP/1.0 404 Not Found\r\n\r\n"), kFlvBody}),
       kAllOn, Verdict::Capture, StreamKind::Plain, u".flv", 26},
      {"swf_version_10", Cat({header, TextBytes("CWS\x0a....")}), kAllOn, Verdict::Capture,
       StreamKind::Plain, u".swf", b},
      {"swf_version_12", Cat({header, TextBytes("CWS\x0c....")}), kAllOn, Verdict::Capture,
       StreamKind::Plain, u".swf", b},
      {"swf_version_13",
       Cat({header, TextBytes("CWS\x0d....")}),
       kAllOn,
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"swf_version_byte_not_gathered",
       Cat({header, TextBytes("CWS")}),
       kAllOn,
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"swf_off_by_default",
       Cat({header, TextBytes("CWS\x0a....")}),
       kDefaultCaptureOptions,
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"asf_file", Cat({header, kAsfGuid, Repeat(1, 8)}), kAllOn, Verdict::Capture,
       StreamKind::Plain, u".wmv", b},
      {"asf_off",
       Cat({header, kAsfGuid}),
       With(&CaptureOptions::CaptureWMV, 0),
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"dollar_framed_asf", Cat({header, framed}), kAllOn, Verdict::Capture, StreamKind::WmvStream,
       u".wmv", b},
      {"dollar_framed_off",
       Cat({header, framed}),
       With(&CaptureOptions::CaptureWMVStreams, 0),
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"dollar_guid_not_yet_gathered",
       Cat({header, TextBytes("$H\x10")}),
       kAllOn,
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"mms_header_block_alone", mms_header, kAllOn, Verdict::Capture, StreamKind::MmsHttp, u".wmv",
       0},
      {"mms_decides_before_framed_body_arrives", Cat({mms_header, TextBytes("$H")}), kAllOn,
       Verdict::Capture, StreamKind::MmsHttp, u".wmv", 0},
      // A header naming the MMS content type keeps the "$" test off the response, whatever the
      // segmentation: the MMS test decides, or with it off nothing does.
      {"mms_header_with_framed_body_in_one_segment", Cat({mms_header, framed}), kAllOn,
       Verdict::Capture, StreamKind::MmsHttp, u".wmv", 0},
      {"mms_header_with_framed_body_mms_off",
       Cat({mms_header, framed}),
       With(&CaptureOptions::CaptureMMS, 0),
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"framed_body_with_other_content_type",
       Cat({HttpHeader("Content-Type: application/x-mms-framed\r\n"), framed}), kAllOn,
       Verdict::Capture, StreamKind::WmvStream, u".wmv",
       static_cast<std::uint32_t>(HttpHeader("Content-Type: application/x-mms-framed\r\n").size())},
      {"framed_body_with_lower_case_mms_type",
       Cat({HttpHeader("content-type: application/vnd.ms.wms-hdr.asfv1\r\n"), framed}), kAllOn,
       Verdict::Capture, StreamKind::WmvStream, u".wmv",
       static_cast<std::uint32_t>(
           HttpHeader("content-type: application/vnd.ms.wms-hdr.asfv1\r\n").size())},
      {"mms_type_after_the_header_keeps_framed",
       Cat({header, framed, TextBytes("Content-Type: application/vnd.ms.wms-hdr.asfv1\r\n")}),
       kAllOn, Verdict::Capture, StreamKind::WmvStream, u".wmv", b},
      {"flv_decides_before_mms", Cat({mms_header, kFlvBody}), kAllOn, Verdict::Capture,
       StreamKind::Plain, u".flv", static_cast<std::uint32_t>(mms_header.size())},
      {"mms_off",
       mms_header,
       With(&CaptureOptions::CaptureMMS, 0),
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"mms_type_case_sensitive",
       HttpHeader("content-type: application/vnd.ms.wms-hdr.asfv1\r\n"),
       kAllOn,
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"html_first_response_of_keep_alive",
       Cat({HttpHeader("Content-Type: text/html\r\n"), TextBytes("<html></html>"), header,
            kFlvBody}),
       kAllOn,
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"nul_before_header_end_hides_it",
       Cat({TextBytes("HTTP/1.1 200 OK\r\n"), {0}, TextBytes("\r\n\r\n"), kFlvBody}),
       kAllOn,
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
      {"rtsp_200", TextBytes("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"), kAllOn, Verdict::Capture,
       StreamKind::Rtsp, u".wmv", 0},
      {"rtsp_401",
       TextBytes("RTSP/1.0 401 Unauthorized\r\n\r\n"),
       kAllOn,
       Verdict::Reject,
       StreamKind::Plain,
       {},
       0},
      {"rtsp_status_cut_short",
       TextBytes("RTSP/1.0 20"),
       kAllOn,
       Verdict::Reject,
       StreamKind::Plain,
       {},
       0},
      {"rtsp_off_stays_undecided",
       TextBytes("RTSP/1.0 200 OK\r\n\r\n"),
       With(&CaptureOptions::CaptureRTSP, 0),
       Verdict::Undecided,
       StreamKind::Plain,
       {},
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The bytes after the gathered ones are zero, so a test that looked beyond the given count
    // would see zeros and not leftovers of the previous case.
    std::array<std::uint8_t, kFirstDataSize> first{};
    ASSERT_LE(c.gathered.size(), kFirstDataLimit);
    std::copy(c.gathered.begin(), c.gathered.end(), first.begin());
    const auto r = ClassifyStream(first, static_cast<std::uint32_t>(c.gathered.size()), c.options);
    EXPECT_EQ(r.verdict, c.verdict);
    // The classic kinds alone decide every one of these the same way.
    CaptureOptions classic = c.options;
    // Changes the options in place, hence the copy in `classic`. The comparison with the full
    // result holds for undecided and rejected cases too, not just for captures.
    OnlyClassicKinds(classic);
    const auto only_classic =
        ClassifyStream(first, static_cast<std::uint32_t>(c.gathered.size()), classic);
    EXPECT_EQ(only_classic.verdict, r.verdict);
    EXPECT_TRUE(only_classic.extension == r.extension);
    EXPECT_EQ(only_classic.HeaderLength, r.HeaderLength);
    // A wrong verdict has already been reported above; comparing the fillers as well would only
    // add noise to that failure.
    if (r.verdict != Verdict::Capture || c.verdict != Verdict::Capture) continue;
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.extension, c.extension);
    EXPECT_EQ(r.HeaderLength, c.header_length);
  }
}

TEST(ClassifyStream, SignaturesNearTheEndOfTheBufferAreNotReadPast) {
  // Header end as late as possible: the body starts at 8190 - k; the "$" test would read 16
  // bytes at b + 12, beyond the 8193-byte buffer. Run in a heap block of exactly that size.
  for (std::size_t body = 1; body <= 4; ++body) {
    SCOPED_TRACE(body);
    auto first = std::make_unique<std::array<std::uint8_t, kFirstDataSize>>();
    first->fill(0);
    const std::size_t b = kFirstDataLimit - body;
    const auto prefix = TextBytes("HTTP/1.1 200 OK\r\nX: ");
    // The filler makes the header come out at exactly `b` bytes: for a body of 1, 20 bytes of
    // prefix, 8165 of filler and 4 for the header's end give 8189.
    auto text = Cat({prefix, Repeat('a', b - 4 - prefix.size()), TextBytes("\r\n\r\n")});
    ASSERT_EQ(text.size(), b);
    text.push_back('$');
    // Fills the body up to the limit, so the classifier is given the largest count allowed and has
    // no room left to wait for more bytes.
    text.resize(kFirstDataLimit, 0x30);
    std::copy(text.begin(), text.end(), first->begin());
    // A "$" without a reachable GUID is no match, and it is no rejection either.
    EXPECT_EQ(ClassifyStream(*first, kFirstDataLimit, kAllOn).verdict, Verdict::Undecided);
  }
}

}  // namespace
}  // namespace orvanta::capture
