#pragma once  // Which key log files a capture reads, and the start message that names them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::tls {

enum class KeyLogSource : std::uint8_t {
  None,         // no file: encrypted connections are reported without their content
  Configured,   // the files given (--keylog, or the TlsKeyLogFile setting)
  Environment,  // SSLKEYLOGFILE, since nothing was given
};

struct KeyLogChoice {
  KeyLogSource Source = KeyLogSource::None;
  std::vector<std::string> Files;
};

/// The files given win (each once, in order, empty ones left out); else SSLKEYLOGFILE's
/// value when it is set and not empty (`environment` is that value, nullptr when unset: the
/// caller reads the environment); else none.
[[nodiscard]] KeyLogChoice ChooseKeyLogFiles(const std::vector<std::string>& configured,
                                             const char* environment);

/// The one-line start message, in English:
///   "TLS keys: reading the key log FILE (from --keylog)"   (`configured_as` names the origin)
///   "TLS keys: reading the key log FILE (from SSLKEYLOGFILE)"
///   "TLS keys: no key log (set SSLKEYLOGFILE or pass --keylog FILE); encrypted connections
///    are reported without their content"
[[nodiscard]] std::string KeyLogStartMessage(const KeyLogChoice& choice,
                                             std::string_view configured_as = "--keylog");

}  // namespace orvanta::tls
