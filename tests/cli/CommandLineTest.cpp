#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "platform/AddressText.h"

namespace orvanta::cli {
namespace {

// Taking a vector lets a test write its arguments as a braced list. The vector holds views, so the
// characters behind them must outlive the call; string literals do, and a std::string used as an
// argument has to be kept in a named variable.
ParseResult Parse(std::vector<std::string_view> arguments) {
  return ParseCommandLine(arguments);
}

TEST(CommandLine, DefaultsAreTheSettingsDefaults) {
  const ParseResult r = Parse({"read", "in.pcap"});
  // ASSERT leaves the test at once, so the fields of Parsed are not compared after a failed parse.
  // Inside the table loops below it also skips the remaining cases.
  ASSERT_TRUE(r.Ok) << r.Error;
  const Command& c = r.Parsed;
  EXPECT_EQ(c.Kind, CommandKind::Read);
  EXPECT_EQ(c.CapturePath, "in.pcap");
  EXPECT_EQ(c.Folder, "./Files");
  EXPECT_EQ(c.Prefix, "V");
  EXPECT_EQ(c.ReportPath, "");
  const capture::CaptureOptions& o = c.Options;
  // The words are gathered in a fixed order so that a failure can be reported by position, counted
  // from 1. Word 8, the size limit, defaults to 100 even though word 7, which turns deletion on,
  // is 0.
  const std::uint32_t words[9] = {o.CaptureFLV,           o.CaptureWMV,         o.CaptureWMVStreams,
                                  o.CaptureRTSP,          o.CaptureMMS,         o.CaptureSWF,
                                  o.AutoDeleteSmallFiles, o.AutoDeleteFileSize, o.KeepFilesOpened};
  const std::uint32_t expected[9] = {1, 1, 1, 1, 1, 0, 0, 100, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i + 1;
  // These words are on/off values of 1 or 0, so a sum of 6 means that all six are on.
  EXPECT_EQ(o.CaptureMP4 + o.CaptureWebM + o.CaptureTS + o.CaptureAudio + o.CaptureSegments +
                o.CaptureSWFVariants,
            6u);
  EXPECT_EQ(c.BufferKb, 64u);
}

// Each single --no- switch must clear one column and leave the other five at 1, while
// --only-classic clears all six. The row with --swf first shows that --only-classic drops the SWF
// variants but leaves the plain SWF word on.
TEST(CommandLine, MediaFamilySwitchesTurnOffTheirWordOnly) {
  struct Case {
    const char* name;
    std::vector<std::string_view> switches;
    std::uint32_t expected[6];  // MP4, WebM, TS, audio, segments, SWF variants
  };
  const Case kCases[] = {
      {"none", {}, {1, 1, 1, 1, 1, 1}},
      {"no_mp4", {"--no-mp4"}, {0, 1, 1, 1, 1, 1}},
      {"no_webm", {"--no-webm"}, {1, 0, 1, 1, 1, 1}},
      {"no_ts", {"--no-ts"}, {1, 1, 0, 1, 1, 1}},
      {"no_audio", {"--no-audio"}, {1, 1, 1, 0, 1, 1}},
      {"no_segments", {"--no-segments"}, {1, 1, 1, 1, 0, 1}},
      {"only_classic", {"--only-classic"}, {0, 0, 0, 0, 0, 0}},
      {"only_classic_with_swf", {"--swf", "--only-classic"}, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> arguments = {"read", "a.pcap"};
    // The switches go after the file name, so these cases also cover options that follow the
    // operand.
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    const ParseResult r = Parse(arguments);
    ASSERT_TRUE(r.Ok) << r.Error;
    const capture::CaptureOptions& o = r.Parsed.Options;
    const std::uint32_t words[6] = {o.CaptureMP4,   o.CaptureWebM,     o.CaptureTS,
                                    o.CaptureAudio, o.CaptureSegments, o.CaptureSWFVariants};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(words[i], c.expected[i]) << "media word " << i + 1;
    // The nine classic words keep the defaults (SWF as asked).
    const bool swf = std::find(c.switches.begin(), c.switches.end(), "--swf") != c.switches.end();
    // A sum of 5 means that FLV, WMV, WMV streams, RTSP and MMS are all still on. SWF is checked
    // apart because it is off by default and one row asks for it.
    EXPECT_EQ(o.CaptureFLV + o.CaptureWMV + o.CaptureWMVStreams + o.CaptureRTSP + o.CaptureMMS, 5u);
    EXPECT_EQ(o.CaptureSWF, swf ? 1u : 0u);
  }
}

// Joined segments are removed unless asked; --keep-segments touches no other word.
TEST(CommandLine, KeepSegmentsSetsItsWordOnly) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep" : "default");
    std::vector<std::string_view> arguments = {"read", "a.pcap"};
    if (keep) arguments.push_back("--keep-segments");
    const ParseResult r = Parse(arguments);
    ASSERT_TRUE(r.Ok) << r.Error;
    const capture::CaptureOptions& o = r.Parsed.Options;
    EXPECT_EQ(o.KeepSegments, keep ? 1u : 0u);
    EXPECT_EQ(o.CaptureSegments, 1u);
    // The words are unsigned, so a sum of 0 shows that none of the three was switched on along
    // with KeepSegments.
    EXPECT_EQ(o.AutoDeleteSmallFiles + o.KeepFilesOpened + o.CaptureSWF, 0u);
  }
}

// Sets many options in one command line, each to a value that differs from its default, so an
// ignored switch shows up. The empty prefix is a legal value here, unlike an empty folder, and
// 16384 is the largest buffer accepted.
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
  // The single switch --delete-small 250 fills two words: word 7 becomes 1 to turn deletion on and
  // word 8 takes the size 250. Words 1 to 5 are cleared by the --no- switches, word 6 is set by
  // --swf and word 9 by --keep-open.
  const std::uint32_t expected[9] = {0, 0, 0, 0, 0, 1, 1, 250, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i + 1;
}

TEST(CommandLine, AddressTakesIpv4OrIpv6Text) {
  struct Case {
    const char* name;
    std::string_view text;
    bool ipv6;
  };
  const Case kCases[] = {
      {"ipv4", "192.168.1.10", false},          {"ipv6_loopback", "::1", true},
      {"ipv6_global", "2001:db8::10", true},    {"ipv6_link_local", "fe80::1", true},
      {"ipv4_mapped", "::ffff:10.0.0.1", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ParseResult r = Parse({"capture", "--address", c.text});
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_TRUE(r.Parsed.HasAddress);
    EXPECT_EQ(r.Parsed.Ipv6, c.ipv6);
    if (c.ipv6) {
      EXPECT_EQ(r.Parsed.Address6, platform::ParseIPv6Address(c.text));
    } else {
      EXPECT_EQ(r.Parsed.Address, platform::ParseIPv4Address(c.text));
    }
  }
}

// Shows where operands and switches may stand. Help wins over a missing operand, so "read --help"
// succeeds without a file, and a protocol switch may come before, after or between the files of
// convert.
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
  // The switch between the two names is taken out and the files keep the order in which they were
  // typed.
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
      {"unspecified_ipv6_address", {"capture", "--address", "::"}, "IPv4 or IPv6 address"},
      {"two_gaps_in_ipv6", {"capture", "--address", "1::2::3"}, "not '1::2::3'"},
      {"bracketed_ipv6", {"capture", "--address", "[::1]"}, "not '[::1]'"},
      {"ipv6_with_zone", {"capture", "--address", "fe80::1%eth0"}, "--address"},
      {"zero_seconds", {"capture", "--seconds", "0"}, "--seconds"},
      {"buffer_below_64", {"capture", "--buffer", "63"}, "64 to 16384"},
      {"buffer_above_16384", {"capture", "--buffer", "16385"}, "64 to 16384"},
      {"convert_without_protocol", {"convert", "a.wmv"}, "needs one of"},
      {"convert_two_protocols", {"convert", "--rtsp", "--mms", "a.wmv"}, "one of"},
      {"convert_without_files", {"convert", "--rtsp"}, "at least one file"},
      {"addresses_with_operand", {"addresses", "eth0"}, "unexpected argument"},
      {"newline_in_argument_stays_one_line", {"read", "a.pcap", "--x\ny"}, "'--x?y'"},
      {"line_break_in_an_argument", {"replay\nx"}, "unknown command 'replay?x'"},
      {"keylog_without_file", {"read", "a.pcap", "--keylog"}, "--keylog needs a file name"},
      {"empty_keylog", {"capture", "--keylog", ""}, "--keylog needs a file name"},
      {"keylog_on_convert", {"convert", "--rtsp", "a.wmv", "--keylog", "k"}, "unknown option"},
      {"program_on_read",
       {"read", "a.pcap", "--program", "curl"},
       "--program is for capture only: a replay has no processes"},
      {"blank_program", {"capture", "--program", "  "}, "--program needs a program's name"},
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

TEST(CommandLine, EachCommandsHelpListsExactlyTheSwitchesItTakes) {
  const std::string_view kAllSwitches[] = {
      "--address",     "--seconds",      "--buffer",        "--folder",         "--prefix",
      "--swf",         "--no-flv",       "--no-wmv",        "--no-wmv-streams", "--no-rtsp",
      "--no-mms",      "--delete-small", "--keep-open",     "--rtsp",           "--mms",
      "--wmv-stream",  "--no-mp4",       "--no-webm",       "--no-ts",          "--no-audio",
      "--no-segments", "--only-classic", "--keep-segments", "--keylog",         "--program"};
  struct Case {
    const char* name;
    CommandKind kind;
    std::vector<std::string_view> before;  // arguments that make the command line complete
    std::size_t switches;
  };
  const Case kCases[] = {
      {"read", CommandKind::Read, {"read", "a.pcap"}, 18},
      {"capture", CommandKind::Capture, {"capture"}, 22},
      {"convert", CommandKind::Convert, {"convert", "a.wmv"}, 3},
      {"addresses", CommandKind::Addresses, {"addresses"}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> asked = {c.before.front(), "--help"};
    const ParseResult help = Parse(asked);
    ASSERT_TRUE(help.Ok);
    EXPECT_EQ(help.Parsed.Kind, CommandKind::Help);
    EXPECT_EQ(help.Parsed.HelpTopic, c.kind);
    const std::string text = CommandUsageText(c.kind);
    EXPECT_EQ(text.rfind("Usage: orvanta-cli " + std::string(c.name), 0), 0u) << text;
    std::size_t listed_count = 0;
    for (const std::string_view name : kAllSwitches) {
      SCOPED_TRACE(name);
      std::vector<std::string_view> arguments = c.before;
      arguments.push_back(name);
      // A value for the switches that take one; a flag leaves it as an extra operand or error.
      const ParseResult r = Parse(arguments);
      // A switch another command refuses with its reason is not taken either.
      const bool accepted = r.Error.find("unknown option") == std::string::npos &&
                            r.Error.find(std::string(name) + " is for ") == std::string::npos;
      const bool listed = text.find("\n  " + std::string(name) + " ") != std::string::npos;
      EXPECT_EQ(listed, accepted) << r.Error << "\n" << text;
      listed_count += listed ? 1 : 0;
    }
    EXPECT_EQ(listed_count, c.switches);
  }
  EXPECT_EQ(CommandUsageText(CommandKind::Help), UsageText());
}

// The usage text is made from the tables the parser reads: each command's synopsis and each
// switch with its help, written once.
TEST(CommandLine, TheFullUsageTextListsEveryCommandAndSwitchOnceAsItsCommandsHelpDoes) {
  const std::string full = UsageText();
  auto count = [&full](const std::string& part) {
    std::size_t n = 0;
    for (auto at = full.find(part); at != std::string::npos; at = full.find(part, at + 1)) ++n;
    return n;
  };
  for (const CommandKind kind :
       {CommandKind::Read, CommandKind::Capture, CommandKind::Convert, CommandKind::Addresses}) {
    const std::string text = CommandUsageText(kind);
    SCOPED_TRACE(text.substr(0, text.find('\n')));
    // "Usage: orvanta-cli SYNOPSIS\n  SUMMARY\n": the full text has the same two.
    const std::size_t synopsis_end = text.find('\n');
    const std::string synopsis = text.substr(7, synopsis_end - 7);
    const std::size_t summary_end = text.find('\n', synopsis_end + 1);
    const std::string summary = text.substr(synopsis_end + 3, summary_end - synopsis_end - 3);
    EXPECT_EQ(count("\n  " + synopsis), 1u) << full;
    EXPECT_EQ(count(" " + summary + "\n"), 1u) << summary;
    // Each switch line: its name and its help once in the full text.
    for (auto at = text.find("\n  --"); at != std::string::npos; at = text.find("\n  --", at + 1)) {
      const std::size_t end = text.find('\n', at + 1);
      const std::string line = text.substr(at + 3, end - at - 3);
      const std::string name = line.substr(0, line.find(' '));
      const std::string help = line.substr(line.find("  ") + 2);
      const std::string help_text = help.substr(help.find_first_not_of(' '));
      EXPECT_EQ(count("\n  " + name + " "), 1u) << name;
      EXPECT_EQ(count(" " + help_text + "\n"), 1u) << help_text;
    }
  }
}

TEST(CommandLine, KeyLogsAndProgramsAreHandedToTheCaptureInTheOrderGiven) {
  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
    const char* environment;
    tls::KeyLogSource source;
    std::vector<std::string> key_logs;
    std::vector<std::string> programs;
  };
  const Case kCases[] = {
      {"capture_both",
       {"capture", "--keylog", "/k/b.log", "--program", "curl", "--keylog", "/k/a.log", "--program",
        " firefox-esr "},
       "/k/env.log",
       tls::KeyLogSource::Configured,
       {"/k/b.log", "/k/a.log"},
       {"curl", "firefox-esr"}},
      {"read_given",
       {"read", "a.pcap", "--keylog", "k.log"},
       nullptr,
       tls::KeyLogSource::Configured,
       {"k.log"},
       {}},
      {"read_from_the_environment",
       {"read", "a.pcap"},
       "/k/env.log",
       tls::KeyLogSource::Environment,
       {"/k/env.log"},
       {}},
      {"capture_without", {"capture"}, "", tls::KeyLogSource::None, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ParseResult r = Parse(c.arguments);
    ASSERT_TRUE(r.Ok) << r.Error;
    const session::CaptureInputs inputs = CaptureInputsOf(r.Parsed, c.environment);
    EXPECT_EQ(inputs.KeyLogs.Source, c.source);
    EXPECT_EQ(inputs.KeyLogs.Files, c.key_logs);
    EXPECT_EQ(inputs.Programs.Names(), c.programs);
  }
}

TEST(CommandLine, WhatTheEngineDoesNotTakeYetIsSaidNotPretended) {
  using tls::KeyLogSource;
  struct Case {
    const char* name;
    tls::KeyLogChoice choice;
    bool decrypts;
    std::string notice;
  };
  const Case kCases[] = {
      {"none", {}, false, ""},
      {"one_given",
       {KeyLogSource::Configured, {"/k/a.log"}},
       false,
       "TLS keys: the key log /k/a.log (from --keylog) is not read: this build does not decrypt "
       "TLS yet; encrypted connections are not followed"},
      {"two_given",
       {KeyLogSource::Configured, {"/k/a.log", "/k/b.log"}},
       false,
       "TLS keys: the key logs /k/a.log, /k/b.log (from --keylog) are not read: this build does "
       "not decrypt TLS yet; encrypted connections are not followed"},
      {"environment",
       {KeyLogSource::Environment, {"/k/env.log"}},
       false,
       "TLS keys: the key log /k/env.log (from SSLKEYLOGFILE) is not read: this build does not "
       "decrypt TLS yet; encrypted connections are not followed"},
      {"read_once_decrypted",
       {KeyLogSource::Configured, {"/k/a.log"}},
       true,
       "TLS keys: reading the key log /k/a.log (from --keylog)"},
      {"none_once_decrypted", {}, true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeyLogNotice(c.choice, c.decrypts), c.notice);
  }
  session::CaptureInputs everyone;
  session::CaptureInputs curl;
  ASSERT_TRUE(curl.Programs.Add("curl"));
  EXPECT_EQ(ProgramsProblem(everyone, false), "");
  EXPECT_NE(ProgramsProblem(curl, false).find("nothing was captured"), std::string::npos);
  EXPECT_EQ(ProgramsProblem(curl, true), "");
}

// Unlike --help, --version is refused after another command.
TEST(CommandLine, VersionIsACommandOfItsOwn) {
  const ParseResult r = Parse({"--version"});
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Parsed.Kind, CommandKind::Version);
  EXPECT_FALSE(Parse({"read", "a.pcap", "--version"}).Ok);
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

TEST(OfferedIpv6Addresses, LeaveOutUnspecifiedAndLoopbackSortAndListEachOnce) {
  // The parsed result is dereferenced without a check, so each text passed here must be a valid
  // IPv6 address.
  const auto a = [](const char* text) { return *platform::ParseIPv6Address(text); };
  const auto offered = OfferedIpv6Addresses(
      {a("fe80::1"), a("::1"), a("::"), a("2001:db8::20"), a("2001:db8::3"), a("fe80::1")});
  // fe80::1 goes in twice and comes out once. The order follows the text, so 2001:db8::20 precedes
  // 2001:db8::3 because '2' sorts before '3', although its number is larger. Link-local addresses
  // are kept.
  EXPECT_EQ(offered, (std::vector<platform::Ipv6Address>{a("2001:db8::20"), a("2001:db8::3"),
                                                         a("fe80::1")}));
  EXPECT_TRUE(OfferedIpv6Addresses({a("::1"), a("::")}).empty());
}

}  // namespace
}  // namespace orvanta::cli
