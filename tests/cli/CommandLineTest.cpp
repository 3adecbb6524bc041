#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Cli.h"
#include "platform/AddressText.h"

namespace orvanta::cli {
namespace {

ParseResult Parse(std::vector<std::string_view> arguments) {
  return ParseCommandLine(arguments);
}

TEST(CommandLine, DefaultsAreTheSettingsDefaults) {
  const ParseResult r = Parse({"read", "in.pcap"});
  ASSERT_TRUE(r.Ok) << r.Error;
  const Command& c = r.Parsed;
  EXPECT_EQ(c.Kind, CommandKind::Read);
  EXPECT_EQ(c.CapturePath, "in.pcap");
  EXPECT_EQ(c.Folder, "./Files");
  EXPECT_EQ(c.Prefix, "V");
  EXPECT_EQ(c.ReportPath, "");
  const capture::CaptureOptions& o = c.Options;
  const std::uint32_t words[9] = {o.CaptureFLV,           o.CaptureWMV,         o.CaptureWMVStreams,
                                  o.CaptureRTSP,          o.CaptureMMS,         o.CaptureSWF,
                                  o.AutoDeleteSmallFiles, o.AutoDeleteFileSize, o.KeepFilesOpened};
  const std::uint32_t expected[9] = {1, 1, 1, 1, 1, 0, 0, 100, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i + 1;
  EXPECT_EQ(c.BufferKb, 64u);
}

TEST(CommandLine, OptionsSetTheirWords) {
  const ParseResult r =
      Parse({"capture",   "--address", "10.1.2.3",       "--seconds", "30",
             "--buffer",  "16384",     "--folder",       "out/x",     "--prefix",
             "",          "--swf",     "--no-flv",       "--no-wmv",  "--no-wmv-streams",
             "--no-rtsp", "--no-mms",  "--delete-small", "250",       "--keep-open",
             "--report",  "run.jsonl"});
  ASSERT_TRUE(r.Ok) << r.Error;
  const Command& c = r.Parsed;
  EXPECT_TRUE(c.HasAddress);
  EXPECT_EQ(c.Address, platform::ParseIPv4Address("10.1.2.3"));
  EXPECT_EQ(c.Seconds, 30u);
  EXPECT_EQ(c.BufferKb, 16384u);
  EXPECT_EQ(c.Folder, "out/x");
  EXPECT_EQ(c.Prefix, "");
  EXPECT_EQ(c.ReportPath, "run.jsonl");
  const capture::CaptureOptions& o = c.Options;
  const std::uint32_t words[9] = {o.CaptureFLV,           o.CaptureWMV,         o.CaptureWMVStreams,
                                  o.CaptureRTSP,          o.CaptureMMS,         o.CaptureSWF,
                                  o.AutoDeleteSmallFiles, o.AutoDeleteFileSize, o.KeepFilesOpened};
  const std::uint32_t expected[9] = {0, 0, 0, 0, 0, 1, 1, 250, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i + 1;
}

TEST(CommandLine, CommandsAndTheirOperands) {
  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
    CommandKind kind;
  };
  const Case kCases[] = {
      {"help", {"--help"}, CommandKind::Help},
      {"help_after_command", {"read", "--help"}, CommandKind::Help},
      {"addresses", {"addresses"}, CommandKind::Addresses},
      {"capture_bare", {"capture"}, CommandKind::Capture},
      {"convert_rtsp", {"convert", "--rtsp", "a.wmv", "b.wmv"}, CommandKind::Convert},
      {"convert_protocol_last", {"convert", "a.wmv", "--mms"}, CommandKind::Convert},
      {"read_option_first", {"read", "--keep-open", "x.pcapng"}, CommandKind::Read},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ParseResult r = Parse(c.arguments);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Parsed.Kind, c.kind);
  }
  const ParseResult convert = Parse({"convert", "a.wmv", "--wmv-stream", "b.wmv"});
  ASSERT_TRUE(convert.Ok);
  EXPECT_EQ(convert.Parsed.ConvertProtocol, Protocol::WmvStream);
  EXPECT_EQ(convert.Parsed.Files, (std::vector<std::string>{"a.wmv", "b.wmv"}));
}

TEST(CommandLine, UsageErrorsNameTheirCause) {
  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
    const char* message;
  };
  const std::string long_folder(260, 'f');
  const Case kCases[] = {
      {"nothing", {}, "no command"},
      {"unknown_command", {"replay", "x"}, "unknown command 'replay'"},
      {"read_without_file", {"read"}, "needs a capture file"},
      {"read_two_files", {"read", "a.pcap", "b.pcap"}, "unexpected argument 'b.pcap'"},
      {"unknown_option", {"read", "a.pcap", "--colour"}, "unknown option '--colour'"},
      {"capture_option_on_read",
       {"read", "a.pcap", "--seconds", "5"},
       "unknown option '--seconds'"},
      {"missing_value", {"read", "a.pcap", "--folder"}, "--folder needs a value"},
      {"report_without_file", {"read", "a.pcap", "--report"}, "--report needs a file name"},
      {"empty_report_file", {"capture", "--report", ""}, "--report needs a file name"},
      {"report_on_convert", {"convert", "--rtsp", "a.wmv", "--report", "r"}, "unknown option"},
      {"empty_folder", {"read", "a.pcap", "--folder", ""}, "needs a folder"},
      {"folder_too_long", {"read", "a.pcap", "--folder", long_folder}, "longer than 259"},
      {"bad_delete_size", {"read", "a.pcap", "--delete-small", "-3"}, "kilobytes"},
      {"delete_size_too_big", {"read", "a.pcap", "--delete-small", "4294967296"}, "kilobytes"},
      {"bad_address", {"capture", "--address", "300.1.1.1"}, "--address"},
      {"zero_address", {"capture", "--address", "0.0.0.0"}, "--address"},
      {"zero_seconds", {"capture", "--seconds", "0"}, "--seconds"},
      {"buffer_below_64", {"capture", "--buffer", "63"}, "64 to 16384"},
      {"buffer_above_16384", {"capture", "--buffer", "16385"}, "64 to 16384"},
      {"convert_without_protocol", {"convert", "a.wmv"}, "needs one of"},
      {"convert_two_protocols", {"convert", "--rtsp", "--mms", "a.wmv"}, "one of"},
      {"convert_without_files", {"convert", "--rtsp"}, "at least one file"},
      {"addresses_with_operand", {"addresses", "eth0"}, "unexpected argument"},
      {"newline_in_argument_stays_one_line", {"read", "a.pcap", "--x\ny"}, "'--x?y'"},
      {"line_break_in_an_argument", {"replay\nx"}, "unknown command 'replay?x'"},
      {"terminal_control_in_an_argument",
       {"read", "a.pcap", "--c\x1b[2J\x7f"},
       "unknown option '--c?[2J?'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ParseResult r = Parse(c.arguments);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find(c.message), std::string::npos) << r.Error;
    for (char ch : r.Error) EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F);
  }
}

TEST(OfferedAddresses, LeaveOutNoneAndLoopbackAndSortByText) {
  const auto a = [](const char* text) { return platform::ParseIPv4Address(text); };
  const auto offered = OfferedAddresses(
      {a("192.168.1.5"), a("127.0.0.1"), 0, a("10.0.0.20"), a("10.0.0.3"), a("127.0.0.2")});
  // Text order: "10.0.0.20" sorts before "10.0.0.3".
  EXPECT_EQ(offered, (std::vector<std::uint32_t>{a("10.0.0.20"), a("10.0.0.3"), a("127.0.0.2"),
                                                 a("192.168.1.5")}));
  EXPECT_TRUE(OfferedAddresses({a("127.0.0.1")}).empty());
}

}  // namespace
}  // namespace orvanta::cli
