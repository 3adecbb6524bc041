#include "tls/KeyLogChoice.h"

#include <algorithm>

namespace orvanta::tls {

KeyLogChoice ChooseKeyLogFiles(const std::vector<std::string>& configured,
                               const char* environment) {
  KeyLogChoice choice;
  for (const std::string& file : configured) {
    if (!file.empty() &&
        std::find(choice.Files.begin(), choice.Files.end(), file) == choice.Files.end()) {
      choice.Files.push_back(file);
    }
  }
  if (!choice.Files.empty()) {
    choice.Source = KeyLogSource::Configured;
  } else if (environment != nullptr && *environment != '\0') {
    choice.Source = KeyLogSource::Environment;
    choice.Files.emplace_back(environment);
  }
  return choice;
}

std::string KeyLogStartMessage(const KeyLogChoice& choice, std::string_view configured_as) {
  if (choice.Source == KeyLogSource::None) {
    return "TLS keys: no key log (set SSLKEYLOGFILE or pass --keylog FILE); encrypted "
           "connections are reported without their content";
  }
  std::string text = choice.Files.size() == 1 ? "TLS keys: reading the key log "
                                              : "TLS keys: reading the key logs ";
  for (std::size_t i = 0; i < choice.Files.size(); ++i) {
    if (i > 0) text += ", ";
    text += choice.Files[i];
  }
  text += " (from ";
  text += choice.Source == KeyLogSource::Environment ? std::string_view("SSLKEYLOGFILE")
                                                     : configured_as;
  text += ")";
  return text;
}

}  // namespace orvanta::tls
