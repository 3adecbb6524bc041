#pragma once  // A small bounded XML tokenizer for manifests that come from the network: elements,
              // attributes and text, one token at a time, without recursion.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::convert {

enum class XmlTokenKind {
  StartElement,  // Name and Attributes are set
  EndElement,    // Name is set; also sent right after the start of an empty element ("<a/>")
  Text,          // Text is set: character data or a CDATA section, entities decoded
  End,           // the input ended with every element closed
  Error,         // malformed or past a bound; every later call gives Error as well
};

struct XmlAttribute {
  std::string_view Name;  // the local name: a namespace prefix ("xlink:") removed
  std::string Value;      // entities decoded
};

struct XmlToken {
  XmlTokenKind Kind = XmlTokenKind::End;
  std::string_view Name;  // the local name
  std::vector<XmlAttribute> Attributes;
  std::string Text;
};

/// Splits XML text into tokens. Declarations, processing instructions, comments and DOCTYPE
/// are skipped; text that is only white space is not reported. Entities: &amp; &lt; &gt;
/// &quot; &apos; and numeric references (written as UTF-8); any other '&' stays as it is. Bounds:
/// elements nest at most `max_depth` deep, an element has at most kMaxAttributes attributes,
/// and a name, attribute value or text run is at most `max_length` bytes; beyond them the
/// tokenizer gives Error. End tags must match their start tags. Each byte of the input is looked
/// at a bounded number of times, so a run costs time linear in the input. The text must stay
/// valid while the tokenizer is used; token names point into it.
class XmlTokenizer {
 public:
  static constexpr std::size_t kMaxAttributes = 64;

  XmlTokenizer(std::string_view text, std::size_t max_depth, std::size_t max_length);

  /// Fills `token` with the next token and returns its kind.
  XmlTokenKind Next(XmlToken& token);
  /// The number of elements open around the current position.
  [[nodiscard]] std::size_t Depth() const { return open_.size(); }

 private:
  XmlTokenKind Fail(XmlToken& token);
  bool SkipPast(std::string_view terminator);
  bool Decode(std::string_view raw, std::string& out) const;
  XmlTokenKind ReadStartTag(XmlToken& token);
  XmlTokenKind ReadEndTag(XmlToken& token);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t max_depth_;
  std::size_t max_length_;
  std::vector<std::string_view> open_;  // qualified names of the open elements
  bool pending_end_ = false;            // an empty element's end is sent next
  bool failed_ = false;
};

}  // namespace orvanta::convert
