#pragma once  // The command line of orvanta-cli: its commands, options and their defaults.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureOptions.h"
#include "platform/AddressText.h"
#include "platform/ProgramFilter.h"
#include "session/CaptureInputs.h"
#include "tls/KeyLogChoice.h"

namespace orvanta::cli {

enum class CommandKind { Help, Read, Capture, Convert, Addresses, Version };
enum class Protocol { None, Rtsp, Mms, WmvStream };

inline constexpr std::uint32_t kDefaultBufferKb = 64;
/// The range the Advanced options allow for the receive buffer, in kilobytes.
inline constexpr std::uint32_t kMinBufferKb = 64;
inline constexpr std::uint32_t kMaxBufferKb = 16384;

struct Command {
  CommandKind Kind = CommandKind::Help;
  /// For Help: the command whose options were asked for ("read --help"); Help for all.
  CommandKind HelpTopic = CommandKind::Help;
  std::string CapturePath;  // read: the pcap or pcapng file
  std::string Folder = "./Files";
  std::string Prefix = "V";
  std::string ReportPath;  // read and capture: the JSON Lines report; empty for none
  capture::CaptureOptions Options = capture::kDefaultCaptureOptions;
  bool HasAddress = false;
  std::uint32_t Address = 0;  // network byte order
  bool Ipv6 = false;          // HasAddress: the address is Address6
  platform::Ipv6Address Address6{};
  std::uint32_t Seconds = 0;  // 0: until SIGINT or SIGTERM
  std::uint32_t BufferKb = kDefaultBufferKb;
  Protocol ConvertProtocol = Protocol::None;
  std::vector<std::string> Files;    // convert
  std::vector<std::string> KeyLogs;  // read and capture: the --keylog files, in order given
  platform::ProgramFilter Programs;  // capture: the --program names
};

struct ParseResult {
  bool Ok = false;
  Command Parsed;
  std::string Error;  // one line, when not Ok
};

/// Parses the arguments after the program name.
[[nodiscard]] ParseResult ParseCommandLine(std::span<const std::string_view> arguments);
/// The usage error for a file-name prefix that capture::CheckFilenamePrefix refuses ("/" in it,
/// or "." or ".."); empty for a usable one.
[[nodiscard]] std::string PrefixProblem(std::string_view prefix);
/// What the command hands the capture: its --keylog files, else SSLKEYLOGFILE's value
/// (`environment`, nullptr when unset), and its --program names.
[[nodiscard]] session::CaptureInputs CaptureInputsOf(const Command& command,
                                                     const char* environment);
/// The start message about TLS keys: empty when no key log was chosen (the summary says so
/// when an encrypted connection had no key); when the engine decrypts (`decrypts`),
/// tls::KeyLogStartMessage; otherwise that they are not read ("TLS keys: the key log FILE
/// (from --keylog) is not read: this build does not decrypt TLS yet; encrypted connections
/// are not followed").
[[nodiscard]] std::string KeyLogNotice(const tls::KeyLogChoice& choice, bool decrypts);
/// Why a capture that names programs cannot start while the engine records every program
/// (`filters` false); empty when it can.
[[nodiscard]] std::string ProgramsProblem(const session::CaptureInputs& inputs, bool filters);
/// The --help text.
[[nodiscard]] std::string UsageText();
/// The help of one command ("orvanta-cli read --help"): its synopsis and every switch it takes,
/// from the same table the parser reads. UsageText() for Help and for a kind without a row.
[[nodiscard]] std::string CommandUsageText(CommandKind kind);

}  // namespace orvanta::cli
