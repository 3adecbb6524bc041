// Round trips through real ASF media: a file made by ffmpeg is cut into the three forms a media
// server sends, each is converted in place, and the result must be the original file up to the
// end of its last data packet, which ffprobe reads and decodes frame by frame without a single
// error, with the same streams, durations and frame counts.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "convert/ConversionDriver.h"
#include "tests/convert/AsfLayout.h"
#include "tests/convert/CaptureBuilders.h"

namespace orvanta::convert {
namespace {

using orvanta::test::ReadAll;
using orvanta::test::TempDir;
using orvanta::test::WriteAll;
using test::Append;
using test::Base64;
using test::Bytes;
using test::Cat;
using test::Text;

// Undoes the padding of a packet. Zeros that end the payload itself go as well, so Expected()
// measures the last packet after the same stripping. A packet of zeros alone becomes empty.
Bytes WithoutTrailingZeros(Bytes packet) {
  while (!packet.empty() && packet.back() == 0) packet.pop_back();
  return packet;
}

// The status stays -1 when the shell could not be started. Otherwise it is the wait status from
// pclose, not a plain exit code; 0 still means that the command ended normally with code 0.
struct CommandOutput {
  int status = -1;
  std::string out, err;
};

// A pipe from popen carries only standard output, so standard error goes through a file in
// `scratch`, which each call overwrites. The quotes keep a path with spaces in one piece for the
// shell.
CommandOutput Run(const std::string& command, const std::filesystem::path& scratch) {
  CommandOutput result;
  const auto err_path = scratch / "stderr.txt";
  const std::string full = command + " 2>'" + err_path.string() + "'";
  if (FILE* pipe = popen(full.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    // pclose waits for the command to end, so the error file is complete before it is read below.
    result.status = pclose(pipe);
  }
  std::ifstream err(err_path);
  std::stringstream text;
  text << err.rdbuf();
  result.err = text.str();
  return result;
}

// At level error a file that reads well leaves the error text empty. The listed entries do not
// include the file name, so the output for two different files can be compared as plain text.
CommandOutput Probe(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  return Run(
      "ffprobe -v error -show_entries stream=index,codec_type,codec_name,duration"
      ":format=duration,nb_streams -of compact '" +
          file.string() + "'",
      scratch);
}

// The media is made once for the suite and only read afterwards; each test parses it again in
// SetUp(). The three capture builders start from the same header and stripped packets, so one
// Expected() holds for all of them.
class RealMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new TempDir();
    // A missing tool or a failed script is only noted here as text. SetUp() then turns it into a
    // skip with that reason, so a machine without ffmpeg shows skipped tests rather than failures.
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") !=
        0) {
      skip_reason_ = "ffmpeg and ffprobe are needed (Debian package ffmpeg)";
      return;
    }
    const std::string script = std::string(ORVANTA_SOURCE_DIR) + "/tests/media/make-media.sh";
    if (std::system(("bash '" + script + "' '" + media_->Path().string() + "'").c_str()) != 0) {
      skip_reason_ = "tests/media/make-media.sh failed";
    }
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    original_ = ReadAll(media_->Path() / "sample.asf");
    auto layout = test::ParseAsf(original_);
    ASSERT_TRUE(layout.has_value()) << "sample.asf is not a plain ASF file";
    layout_ = *layout;
    // Three packets or more give a first one, a last one and at least one between them whose
    // padding must be restored. RtspCapture() also needs this for its message to have a frame
    // after it.
    ASSERT_GT(layout_.Packets.size(), 2u);
    // The captures carry the packets without padding, while the expected file keeps it for all but
    // the last. A converter passes only if it fills each packet up to PacketSize again.
    for (const auto& p : layout_.Packets) packets_.push_back(WithoutTrailingZeros(p));
    ASSERT_EQ(packets_.front().front(), 0x82);
  }

  // The original file up to the last byte of the unpadded last packet.
  Bytes Expected() const {
    // Relies on the packets following the header directly at steps of PacketSize. With a header of
    // 5,000 bytes and ten packets of 3,200, the last stripped to 1,200, the end is 5,000 + 9 *
    // 3,200 + 1,200 = 35,000.
    const std::size_t end =
        layout_.Header.size() + (packets_.size() - 1) * layout_.PacketSize + packets_.back().size();
    return Bytes(original_.begin(), original_.begin() + static_cast<std::ptrdiff_t>(end));
  }

  Bytes FramedStream() const {
    Bytes b = test::FramedRecord(layout_.Header, 'H');
    for (const auto& p : packets_) Append(b, test::FramedRecord(p, 'D'));
    return b;
  }

  Bytes MmsHttpCapture() const {
    // The header is sent twice, alone in the first response and again as a record ahead of the
    // packets in the second. Expected() holds it once, so a decoder that wrote both would fail.
    const Bytes header_body = test::FramedRecord(layout_.Header, 'H');
    // The 'C' record comes before the header and must leave no bytes in the output.
    std::vector<Bytes> records = {test::FramedRecord(Bytes(8, 0), 'C'),
                                  test::FramedRecord(layout_.Header, 'H')};
    for (const auto& p : packets_) records.push_back(test::FramedRecord(p, 'D'));
    return Cat(Text("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n"
                    "Content-Length: " +
                    std::to_string(header_body.size()) + "\r\n\r\n"),
               header_body,
               Text("HTTP/1.1 200 OK\r\nServer: test\r\nContent-Type: application/x-mms-framed\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n"),
               test::ChunkedBody(records));
  }

  Bytes RtspCapture() const {
    // The ASF header travels only inside this description, as base64 on one line; the frames that
    // follow carry packets alone.
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=sample\r\n"
        "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," +
        Base64(layout_.Header) + "\r\nm=video 0 RTP/AVP 96\r\n";
    // The length must agree with the literal Content-Length of 64 below, or the reply after it
    // would be looked for at the wrong place.
    const std::string pair(64, '\x5a');
    // The blocksize is PacketSize + 20 because the decoder's slot is the blocksize less 20:
    // packets of 3,200 bytes are announced as 3220.
    Bytes b =
        Text("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\nContent-Length: " +
             std::to_string(sdp.size()) + "\r\n\r\n" + sdp +
             "RTSP/1.0 200 OK\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n"
             "blocksize: " +
             std::to_string(layout_.PacketSize + 20) + "\r\n\r\n" +
             "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Type: application/x-rtsp-packetpair\r\n"
             "Content-Length: 64\r\n\r\n" +
             pair + "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 1\r\n\r\n");
    for (std::size_t i = 0; i < packets_.size(); ++i) {
      // The first frame uses channel 0 and the later ones channel 1, and all of them must reach
      // the output.
      Append(b, test::RtspFrame(packets_[i], i == 0 ? 0 : 1));
      // With three packets this follows index 1, so a frame still comes after the message. With
      // two packets it would stand at the end and test nothing.
      if (i == packets_.size() / 2)
        Append(b, "SET_PARAMETER rtsp://127.0.0.1/s RTSP/1.0\r\nCSeq: 9\r\n\r\n");
    }
    return b;
  }

  static TempDir* media_;
  static std::string skip_reason_;
  Bytes original_;
  test::AsfLayout layout_;
  std::vector<Bytes> packets_;
};

TempDir* RealMedia::media_ = nullptr;
std::string RealMedia::skip_reason_;

TEST_F(RealMedia, EachCapturedFormConvertsBackToTheOriginalFile) {
  TempDir dir;
  // All three names end in .wmv, so the extension says nothing about the captured form; the list
  // that a path is put in does.
  WriteAll(dir.Path() / "0.wmv", FramedStream());
  WriteAll(dir.Path() / "1.wmv", MmsHttpCapture());
  WriteAll(dir.Path() / "2.wmv", RtspCapture());
  util::StringList rtsp, mms, wmv;
  wmv.Append(dir.Text("0.wmv"));
  mms.Append(dir.Text("1.wmv"));
  rtsp.Append(dir.Text("2.wmv"));
  ConvertCapturedFiles(rtsp, mms, wmv);

  // The original must itself probe without messages and contain both the video and the audio
  // codec, otherwise equal output further down would prove little.
  const auto original_probe = Probe(media_->Path() / "sample.asf", dir.Path());
  ASSERT_EQ(original_probe.status, 0);
  ASSERT_EQ(original_probe.err, "");
  ASSERT_NE(original_probe.out.find("codec_name=wmv2"), std::string::npos) << original_probe.out;
  ASSERT_NE(original_probe.out.find("codec_name=wmav2"), std::string::npos) << original_probe.out;
  const Bytes expected = Expected();
  for (const char* name : {"0.wmv", "1.wmv", "2.wmv"}) {
    SCOPED_TRACE(name);
    const Bytes converted = ReadAll(dir.Path() / name);
    EXPECT_EQ(converted.size(), expected.size());
    // A mismatch here prints no file contents; the size check above supplies the numbers.
    EXPECT_TRUE(converted == expected);
    const auto probe = Probe(dir.Path() / name, dir.Path());
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.err, "");
    EXPECT_EQ(probe.out, original_probe.out);
  }
  // The conversion must not leave a file of this name beside the converted one.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "0.wmv~0"));
}

}  // namespace
}  // namespace orvanta::convert
