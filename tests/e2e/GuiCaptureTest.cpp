// The GUI captures for real: the program runs in a network namespace of its own, joined by a
// veth pair to a second namespace where the test's HTTP server lives. The scripted user presses
// Start, downloads an FLV and an ASF file with curl through that interface, presses Stop and
// leaves. The save folder must then hold both files byte for byte, and the settings file the
// address that was listened on.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "tests/e2e/NamespacePair.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

constexpr char kProgramAddress[] = "10.231.0.1";
constexpr char kServerAddress[] = "10.231.0.2";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `n` with a comma between groups of three digits.
std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// The files of a folder by extension.
std::multimap<std::string, fs::path> FilesByExtension(const fs::path& folder) {
  std::multimap<std::string, fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    files.emplace(entry.path().extension().string(), entry.path());
  }
  return files;
}

TEST(GuiCapture, SavesTheDownloadedFlvAndAsfByteForByte) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the test creates network namespaces and captures packets";
  }
  TempDir media;
  const ProcessResult made = RunProcess({"bash", ORVANTA_MEDIA_SCRIPT, media.Path().string()});
  ASSERT_EQ(made.ExitCode, 0) << made.Stderr;

  NamespacePair net("gui");
  const std::string error = net.Create(kProgramAddress, kServerAddress);
  ASSERT_TRUE(error.empty()) << error;

  BackgroundProcess server;
  ASSERT_TRUE(server.Start(net.InServer(
      {"python3", ORVANTA_HTTP_SERVER, kServerAddress, "8080", media.Path().string()})));
  ASSERT_EQ(server.ReadLine(), std::optional<std::string>("ready"));

  TempDir home;
  const fs::path program = home.Path() / "orvanta";
  fs::copy_file(ORVANTA_DRIVER_BINARY, program);
  // The capture list's texts as the English language file has them.
  fs::copy_file(fs::path(ORVANTA_SOURCE_DIR) / "docs/lang/english_lng.ini",
                home.Path() / "orvanta_lng.ini");
  fs::create_directories(home.Path() / "downloads");
  const std::string base = std::string("http://") + kServerAddress + ":8080/";
  const ProcessResult run =
      RunProcess(net.InClient({program.string()}),
                 {{"QT_QPA_PLATFORM", "offscreen"},
                  {"ORVANTA_DRIVER_SCENARIO", "capture"},
                  {"ORVANTA_DRIVER_URLS", base + "sample.flv " + base + "sample.asf"},
                  {"ORVANTA_DRIVER_DOWNLOADS", (home.Path() / "downloads").string()}});
  server.Stop();
  ASSERT_TRUE(run.Exited) << "signal " << run.Signal;
  ASSERT_EQ(run.ExitCode, 0) << run.Stdout << run.Stderr;
  EXPECT_NE(run.Stdout.find("address 10.231.0.1\n"), std::string::npos) << run.Stdout;
  EXPECT_NE(run.Stdout.find("capturing\n"), std::string::npos) << run.Stdout;
  EXPECT_NE(run.Stdout.find("caught up\n"), std::string::npos) << run.Stdout;
  EXPECT_NE(run.Stdout.find("stopped\n"), std::string::npos) << run.Stdout;
  EXPECT_EQ(run.Stdout.find("message "), std::string::npos) << run.Stdout;
  // AutoOpenFolder is on by default: the folder is opened at Start, leaving the focus with the
  // window.
  EXPECT_NE(run.Stdout.find("open " + (home.Path() / "Files").string() + " keeping the focus\n"),
            std::string::npos)
      << run.Stdout;

  const auto flv = ReadAll(media.Path() / "sample.flv");
  const auto asf = ReadAll(media.Path() / "sample.asf");
  ASSERT_FALSE(flv.empty());
  ASSERT_FALSE(asf.empty());
  EXPECT_EQ(ReadAll(home.Path() / "downloads" / "sample.flv"), flv) << "curl got the FLV";
  EXPECT_EQ(ReadAll(home.Path() / "downloads" / "sample.asf"), asf) << "curl got the ASF";

  const auto saved = FilesByExtension(home.Path() / "Files");
  ASSERT_EQ(saved.count(".flv"), 1u) << run.Stdout;
  ASSERT_EQ(saved.count(".wmv"), 1u) << run.Stdout;
  EXPECT_EQ(saved.size(), 2u) << "the request direction leaves no file";
  EXPECT_EQ(ReadAll(saved.find(".flv")->second), flv);
  EXPECT_EQ(ReadAll(saved.find(".wmv")->second), asf);

  // After the stop the capture list shows both files whole, at their final sizes (the Program
  // column after them).
  for (const auto& [extension, kind, bytes] : {std::tuple{".flv", "Flash video", flv.size()},
                                               std::tuple{".wmv", "Windows Media", asf.size()}}) {
    const std::string row = "row " + saved.find(extension)->second.filename().string() + "|" +
                            kind + "|" + Grouped(bytes) + "|complete|";
    EXPECT_NE(run.Stdout.find(row), std::string::npos) << row << run.Stdout;
  }
  EXPECT_NE(run.Stdout.find("summary Files: 2    Datagrams: "), std::string::npos) << run.Stdout;
  EXPECT_EQ(run.Stdout.find("Dropped by the kernel"), std::string::npos) << run.Stdout;

  const std::string settings = ReadText(home.Path() / "orvanta.cfg");
  EXPECT_NE(settings.find(std::string("IPAddress=") + kProgramAddress + "\n"), std::string::npos)
      << settings;
}

}  // namespace
}  // namespace orvanta::test
