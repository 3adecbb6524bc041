// HTTP/3 over QUIC through the capture as a session runs it: the key log named in its inputs
// (read as a TLS capture reads it), the datagrams in, the stop's report out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session/StreamCapturer.h"
#include "tests/capture/MediaSignatures.h"
#include "tests/capture/QuicWire.h"
#include "tests/capture/Switches.h"
#include "tests/support/FakeTicks.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::capture {
namespace {

using session::StreamCapturer;

TEST(QuicCapture, TheKeyLogOpensTheConnectionAndOneWithoutKeysIsReported) {
  struct Case {
    const char* name;
    bool key_log;  // the connection's lines are in the key log named
  };
  const Case kCases[] = {{"with_its_keys", true}, {"key_log_without_them", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test_quic::Session s;
    s.keys = false;  // the store is the capture's: the lines come from the file
    const test_quic::Bytes body =
        test::media::Join({test::media::Ebml("webm"), test::media::Fill(0x5A, 50000)});
    s.responses = {test_quic::Media("/v.webm", body, "video/webm")};
    tls::KeyStore unused;
    std::string lines;
    const auto datagrams = test_quic::Datagrams(s, unused, &lines);
    const std::filesystem::path key_log = std::filesystem::path(util::ToUtf8(dir.Text())) / "keys";
    std::ofstream(key_log) << (c.key_log ? lines : std::string("# nothing of it\n"));

    test::FakeTicks ticks(100);
    StreamCapturer capturer(ticks);
    session::CaptureInputs inputs;
    inputs.KeyLogs = {tls::KeyLogSource::Configured, {key_log.string()}};
    capturer.SetInputs(inputs);
    capturer.PrepareCapture(test::AllKinds(), dir.Text(), u"q");
    for (const test::ByteString& d : datagrams) {
      capturer.OnPacket(d.data(), static_cast<int>(d.size()));
    }
    capturer.Stop();
    const CaptureReport& report = capturer.Report();
    if (!c.key_log) {
      EXPECT_TRUE(report.Files.empty());
      EXPECT_EQ(report.Totals.EncryptedWithoutKey, 1u);
      ASSERT_EQ(report.Encrypted.size(), 1u);
      EXPECT_EQ(report.Encrypted[0].Reason, "no key in the key log");
      EXPECT_EQ(report.Encrypted[0].ServerName, "video.test");
      continue;
    }
    ASSERT_EQ(report.Files.size(), 1u);
    const CaptureFileFacts& f = report.Files.front();
    EXPECT_EQ(test::ReadAll(std::filesystem::path(util::ToUtf8(f.Path))), body);
    EXPECT_EQ(f.HttpVersion, "3");
    EXPECT_EQ(f.Quic.Version, "1");
    EXPECT_EQ(f.Quic.Cipher, "TLS_AES_128_GCM_SHA256");
    EXPECT_EQ(f.Url, "https://video.test/v.webm");
    EXPECT_TRUE(f.Complete());
    EXPECT_TRUE(report.Encrypted.empty());
    EXPECT_EQ(report.Totals.EncryptedWithoutKey, 0u);
  }
}

}  // namespace
}  // namespace orvanta::capture
