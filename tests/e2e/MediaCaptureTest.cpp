// End to end: today's media kinds made by ffmpeg, served over HTTP on loopback and fetched by
// curl while orvanta-cli captures live and tcpdump records; the record replayed with `read`
// gives the same files; `--only-classic` and the family switches save none of them and still
// save the classic downloads of the same session as they always did.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// The served file and the name its capture gets (the first of its extension: number 0).
struct Served {
  const char* file;
  const char* saved;
};
constexpr Served kMedia[] = {
    {"sample.mp4", "V0.mp4"},   {"sample.webm", "V0.webm"}, {"sample.ts", "V0.ts"},
    {"sample.mp3", "V0.mp3"},   {"sample.aac", "V0.aac"},   {"sample.ogg", "V0.opus"},
    {"sample.flac", "V0.flac"},
};
// Downloads of the classic kinds in the same session.
constexpr Served kClassic[] = {{"sample.flv", "V0.flv"}, {"sample.asf", "V0.wmv"}};

class MediaCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "live capture needs root (CAP_NET_RAW); run the tests as root to include "
                      "them";
    }
    media_ = dir_.Path() / "media";
    const fs::path log = dir_.Path();
    ASSERT_EQ(RunToEnd({"bash", std::string(ORVANTA_SOURCE_DIR) + "/tests/media/make-media.sh",
                        media_.string(), "--today"},
                       log / "media.out", log / "media.err"),
              0)
        << "ffmpeg could not make the test media: " << ReadText(log / "media.err");
  }

  // Serves the media, records loopback with tcpdump and captures live with `options` while
  // curl fetches every file of kMedia, one connection each; returns the capture's exit code.
  int CaptureDownloads(const fs::path& out, const Argv& options, const fs::path& recording) {
    const fs::path log = dir_.Path();
    const auto port_file = log / "port";
    fs::remove(port_file);
    Process server({"python3", std::string(ORVANTA_SOURCE_DIR) + "/tests/e2e/serve.py",
                    media_.string(), port_file.string()},
                   log / "server.out", log / "server.err");
    for (int i = 0; i < 1500 && !fs::exists(port_file) && !server.Exited(); ++i) usleep(20000);
    if (!fs::exists(port_file)) {
      ADD_FAILURE() << "the HTTP server did not start: " << server.Err();
      return -1;
    }
    const std::string port = ReadText(port_file);
    Process recorder({"tcpdump", "-i", "lo", "-n", "--immediate-mode", "-s", "0", "-U", "-B",
                      "16384", "-w", recording.string(), "tcp", "port", port},
                     log / "tcpdump.out", log / "tcpdump.err");
    if (!recorder.WaitForText("listening on")) {
      ADD_FAILURE() << "tcpdump did not start: " << recorder.Err();
      return -1;
    }
    Argv capture = {ORVANTA_CLI, "capture", "--address", "127.0.0.1", "--folder", out.string()};
    capture.insert(capture.end(), options.begin(), options.end());
    Process cli(capture, log / "cli.out", log / "cli.err");
    if (!cli.WaitForText("capturing on 127.0.0.1")) {
      ADD_FAILURE() << "orvanta-cli did not start capturing: " << cli.Err();
      return -1;
    }
    std::vector<Served> all(std::begin(kMedia), std::end(kMedia));
    all.insert(all.end(), std::begin(kClassic), std::end(kClassic));
    for (const Served& m : all) {
      const fs::path received = log / (std::string("received-") + m.file);
      EXPECT_EQ(RunToEnd({"curl", "-s", "-S", "-o", received.string(),
                          "http://127.0.0.1:" + port + "/" + m.file},
                         log / "curl.out", log / "curl.err"),
                0)
          << ReadText(log / "curl.err");
      EXPECT_EQ(ReadAll(received), ReadAll(media_ / m.file)) << m.file;
    }
    cli.Signal(SIGINT);
    const int code = cli.Wait();
    cli_out_ = cli.Out() + cli.Err();
    recorder.Signal(SIGINT);
    recorder.Wait();
    server.Signal(SIGTERM);
    server.Wait();
    return code;
  }

  // Every served file is saved byte for byte under its name; other loopback traffic may add
  // files of its own, never one of these names with other bytes.
  template <std::size_t N>
  void ExpectEverySaved(const Served (&served)[N], const fs::path& folder,
                        const std::string& context) {
    for (const Served& m : served) {
      SCOPED_TRACE(m.file);
      ASSERT_TRUE(fs::exists(folder / m.saved)) << context;
      EXPECT_EQ(ReadAll(folder / m.saved), ReadAll(media_ / m.file));
    }
  }

  TempDir dir_;
  fs::path media_;
  std::string cli_out_;
};

TEST_F(MediaCapture, EachKindIsSavedByteForByteLiveAndByReplay) {
  const fs::path out = dir_.Path() / "out";
  const fs::path recording = dir_.Path() / "recorded.pcap";
  ASSERT_EQ(CaptureDownloads(out, {}, recording), 0) << cli_out_;
  ExpectEverySaved(kMedia, out, cli_out_);
  ExpectEverySaved(kClassic, out, cli_out_);
  EXPECT_NE(cli_out_.find("V0.mp4 (MP4 video)"), std::string::npos) << cli_out_;
  EXPECT_NE(cli_out_.find("V0.webm (WebM video)"), std::string::npos) << cli_out_;

  const fs::path replay = dir_.Path() / "replay";
  const int code = RunToEnd({ORVANTA_CLI, "read", recording.string(), "--folder", replay.string()},
                            dir_.Path() / "read.out", dir_.Path() / "read.err");
  ASSERT_EQ(code, 0) << ReadText(dir_.Path() / "read.err");
  // The record holds only the server's port: exactly these files.
  std::vector<std::string> expected;
  for (const Served& m : kMedia) expected.emplace_back(m.saved);
  for (const Served& m : kClassic) expected.emplace_back(m.saved);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesIn(replay), expected) << ReadText(dir_.Path() / "read.out");
  ExpectEverySaved(kMedia, replay, ReadText(dir_.Path() / "read.out"));
  ExpectEverySaved(kClassic, replay, ReadText(dir_.Path() / "read.out"));

  // The same record with the families switched off, or only the classic kinds: exactly the
  // classic files, as they always were.
  const Argv kOff[] = {{"--only-classic"}, {"--no-mp4", "--no-webm", "--no-ts", "--no-audio"}};
  for (const Argv& off : kOff) {
    SCOPED_TRACE(off.front());
    const fs::path none = dir_.Path() / ("classic" + off.front());
    Argv read = {ORVANTA_CLI, "read", recording.string(), "--folder", none.string()};
    read.insert(read.end(), off.begin(), off.end());
    ASSERT_EQ(RunToEnd(read, dir_.Path() / "none.out", dir_.Path() / "none.err"), 0)
        << ReadText(dir_.Path() / "none.err");
    EXPECT_EQ(FilesIn(none), (std::vector<std::string>{"V0.flv", "V0.wmv"}))
        << ReadText(dir_.Path() / "none.out");
    ExpectEverySaved(kClassic, none, ReadText(dir_.Path() / "none.out"));
  }
}

}  // namespace
}  // namespace orvanta::test
