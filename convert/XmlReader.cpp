#include "convert/XmlReader.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

// Debian's libexpat is built with DTD support; its header declares the settings of the
// protection against entity expansion only when XML_DTD is defined.
#define XML_DTD
#include <expat.h>

namespace orvanta::convert {
namespace {

// Expat's own defaults, set again so that a change of library defaults cannot turn them off:
// past 8 MiB of output, at most 100 bytes out for every byte in.
constexpr float kMaxAmplification = 100.0F;
constexpr unsigned long long kAmplificationThreshold = 8ull << 20;

std::string_view LocalName(std::string_view qualified) {
  // A name that ends in its colon keeps it whole, so that no name is empty.
  const std::size_t colon = qualified.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == qualified.size()) return qualified;
  return qualified.substr(colon + 1);
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// One reading: Expat's callbacks turned into the handler's calls, with the bounds checked.
// Once the reading is halted no callback hands anything on (Expat may still make a few).
class Reading {
 public:
  Reading(XML_Parser parser, const XmlBounds& bounds, XmlHandler& handler)
      : parser_(parser), bounds_(bounds), handler_(handler) {
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Reading::Start, &Reading::End);
    XML_SetCharacterDataHandler(parser, &Reading::Text);
    XML_SetEntityDeclHandler(parser, &Reading::EntityDeclared);
  }

  [[nodiscard]] XmlResult Halted() const { return halted_; }

 private:
  void Halt(XmlResult why) {
    if (halted_ != XmlResult::Done) return;
    halted_ = why;
    XML_StopParser(parser_, XML_FALSE);
  }
  void Go(bool go_on) {
    if (!go_on) Halt(XmlResult::Stopped);
  }

  // The run of text before a tag, when it holds more than white space.
  void FlushText() {
    if (!IsBlank(text_)) Go(handler_.OnText(text_));
    text_.clear();
  }

  static void Start(void* user, const XML_Char* qualified, const XML_Char** pairs) {
    auto& self = *static_cast<Reading*>(user);
    if (self.halted_ != XmlResult::Done) return;
    self.FlushText();
    if (self.halted_ != XmlResult::Done) return;
    const std::string_view name(qualified);
    if (++self.depth_ > self.bounds_.MaxDepth || name.size() > self.bounds_.MaxLength) {
      self.Halt(XmlResult::Bounded);
      return;
    }
    self.attributes_.clear();
    for (const XML_Char** pair = pairs; *pair != nullptr; pair += 2) {
      const std::string_view value(pair[1]);
      if (self.attributes_.size() == self.bounds_.MaxAttributes ||
          std::string_view(pair[0]).size() > self.bounds_.MaxLength ||
          value.size() > self.bounds_.MaxLength) {
        self.Halt(XmlResult::Bounded);
        return;
      }
      self.attributes_.push_back({LocalName(pair[0]), value});
    }
    self.Go(self.handler_.OnStart(LocalName(name), self.attributes_));
  }

  static void End(void* user, const XML_Char* qualified) {
    auto& self = *static_cast<Reading*>(user);
    if (self.halted_ != XmlResult::Done) return;
    self.FlushText();
    if (self.halted_ != XmlResult::Done) return;
    --self.depth_;
    self.Go(self.handler_.OnEnd(LocalName(qualified)));
  }

  static void Text(void* user, const XML_Char* bytes, int count) {
    auto& self = *static_cast<Reading*>(user);
    if (self.halted_ != XmlResult::Done || count <= 0) return;
    const auto n = static_cast<std::size_t>(count);
    if (n > self.bounds_.MaxLength - self.text_.size()) {
      self.Halt(XmlResult::Bounded);
      return;
    }
    self.text_.append(bytes, n);
  }

  // Any entity declaration, general or parameter, internal or external: none is ever expanded.
  static void EntityDeclared(void* user, const XML_Char*, int, const XML_Char*, int,
                             const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Reading*>(user)->Halt(XmlResult::Refused);
  }

  XML_Parser parser_;
  const XmlBounds& bounds_;
  XmlHandler& handler_;
  std::size_t depth_ = 0;
  std::string text_;  // at most bounds_.MaxLength bytes
  std::vector<XmlAttribute> attributes_;
  XmlResult halted_ = XmlResult::Done;
};

}  // namespace

XmlResult ReadXml(std::string_view text, const XmlBounds& bounds, XmlHandler& handler) {
  const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
  if (!parser) return XmlResult::Malformed;
  if (XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER) == 0 ||
      XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), kMaxAmplification) ==
          XML_FALSE ||
      XML_SetBillionLaughsAttackProtectionActivationThreshold(
          parser.get(), kAmplificationThreshold) == XML_FALSE) {
    return XmlResult::Malformed;
  }
  Reading reading(parser.get(), bounds, handler);
  // Expat takes an int count: the text in pieces that fit one.
  constexpr std::size_t kPiece = INT_MAX / 2;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kPiece, text.size() - at);
    const bool last = at + n == text.size();
    if (XML_Parse(parser.get(), text.data() + at, static_cast<int>(n), last ? 1 : 0) !=
        XML_STATUS_OK) {
      return reading.Halted() != XmlResult::Done ? reading.Halted() : XmlResult::Malformed;
    }
    at += n;
  } while (at < text.size());
  return reading.Halted() != XmlResult::Done ? reading.Halted() : XmlResult::Done;
}

}  // namespace orvanta::convert
