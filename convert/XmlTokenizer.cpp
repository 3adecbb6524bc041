/*
 * Splits XML text into tokens with one cursor, pos_, that moves forward over the text, one token
 * per call of Next. Next handles character data, CDATA and the skipped constructs itself and hands
 * tags to ReadStartTag and ReadEndTag, which push and pop the stack of open names. Names in a
 * token are views into the input, while attribute values and text are copied into it. Errors go
 * through Fail, which latches the tokenizer, so a caller pulls tokens until End or Error.
 */
#include "convert/XmlTokenizer.h"

#include <cstdint>

namespace orvanta::convert {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsNameChar(char c) {
  return !IsSpace(c) && c != '>' && c != '/' && c != '=' && c != '<' && c != '"' && c != '\'';
}

std::string_view LocalName(std::string_view qualified) {
  // A name that ends in its colon keeps it whole, so that no name is empty.
  const std::size_t colon = qualified.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == qualified.size()) return qualified;
  return qualified.substr(colon + 1);
}

// Expects a code point up to 0x10FFFF that is no surrogate, which NumericReference ensures. The
// euro sign, 0x20AC, takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The code point of "#65" or "#x41"; 0 when it is not a valid one.
std::uint32_t NumericReference(std::string_view body) {
  // The limit of 8 characters leaves at most seven digits, so value stays at or below 9,999,999 in
  // decimal or 0xFFFFFF in hex and cannot overflow 32 bits.
  if (body.size() < 2 || body.size() > 8 || body[0] != '#') return 0;
  const bool hex = body[1] == 'x' || body[1] == 'X';
  std::size_t i = hex ? 2 : 1;
  if (i == body.size()) return 0;
  std::uint32_t value = 0;
  for (; i < body.size(); ++i) {
    const char c = body[i];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + digit;
  }
  // Zero doubles as the failure result, so "&#0;" stays literal text; surrogates are refused
  // because UTF-8 has no form for them.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return value;
}

}  // namespace

XmlTokenizer::XmlTokenizer(std::string_view text, std::size_t max_depth, std::size_t max_length)
    : text_(text), max_depth_(max_depth), max_length_(max_length) {}

XmlTokenKind XmlTokenizer::Fail(XmlToken& token) {
  failed_ = true;
  token.Kind = XmlTokenKind::Error;
  return token.Kind;
}

bool XmlTokenizer::SkipPast(std::string_view terminator) {
  const std::size_t end = text_.find(terminator, pos_);
  if (end == std::string_view::npos) return false;
  pos_ = end + terminator.size();
  return true;
}

bool XmlTokenizer::Decode(std::string_view raw, std::string& out) const {
  out.clear();
  if (raw.size() > max_length_) return false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    // Entity names are short: look no further than 10 bytes for the semicolon.
    const std::size_t semicolon = raw.substr(i, 11).find(';');
    if (semicolon != std::string_view::npos) {
      // semicolon counts from the '&' at i: for "&amp;" it is 4 and body is the 3 characters
      // between.
      const std::string_view body = raw.substr(i + 1, semicolon - 1);
      char named = 0;
      if (body == "amp") named = '&';
      if (body == "lt") named = '<';
      if (body == "gt") named = '>';
      if (body == "quot") named = '"';
      if (body == "apos") named = '\'';
      if (named != 0) {
        out.push_back(named);
        // Lands on the semicolon, and the loop's own step passes it. Decoded characters are not
        // scanned again, so "&amp;lt;" gives "&lt;" and not "<".
        i += semicolon;
        continue;
      }
      if (const std::uint32_t code = NumericReference(body); code != 0) {
        AppendUtf8(out, code);
        i += semicolon;
        continue;
      }
    }
    out.push_back('&');
  }
  return true;
}

XmlTokenKind XmlTokenizer::ReadStartTag(XmlToken& token) {
  // pos_ is just past '<'.
  const std::size_t name_start = pos_;
  while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
  const std::string_view qualified = text_.substr(name_start, pos_ - name_start);
  if (qualified.empty() || qualified.size() > max_length_) return Fail(token);
  // The test precedes the push, so open_ never grows beyond max_depth_; an empty element needs a
  // free level too.
  if (open_.size() >= max_depth_) return Fail(token);
  token.Kind = XmlTokenKind::StartElement;
  token.Name = LocalName(qualified);
  token.Attributes.clear();
  for (;;) {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return Fail(token);
    if (text_[pos_] == '>') {
      ++pos_;
      open_.push_back(qualified);
      return token.Kind;
    }
    if (text_[pos_] == '/') {
      if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '>') return Fail(token);
      pos_ += 2;
      // An empty element is pushed like an open one, so Depth counts it until the next call of
      // Next sees pending_end_, pops it and reports its end.
      open_.push_back(qualified);
      pending_end_ = true;
      return token.Kind;
    }
    const std::size_t attr_start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    const std::string_view attr_name = text_.substr(attr_start, pos_ - attr_start);
    if (attr_name.empty() || attr_name.size() > max_length_) return Fail(token);
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    if (pos_ >= text_.size() || text_[pos_] != '=') return Fail(token);
    ++pos_;
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return Fail(token);
    const char quote = text_[pos_++];
    // Only the quote that opened the value closes it, so the other quote, '<' and '>' may stand
    // inside.
    const std::size_t close = text_.find(quote, pos_);
    if (close == std::string_view::npos) return Fail(token);
    if (token.Attributes.size() >= kMaxAttributes) return Fail(token);
    XmlAttribute& attribute = token.Attributes.emplace_back();
    attribute.Name = LocalName(attr_name);
    if (!Decode(text_.substr(pos_, close - pos_), attribute.Value)) return Fail(token);
    pos_ = close + 1;
  }
}

XmlTokenKind XmlTokenizer::ReadEndTag(XmlToken& token) {
  // pos_ is just past "</".
  const std::size_t name_start = pos_;
  while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
  const std::string_view qualified = text_.substr(name_start, pos_ - name_start);
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  if (pos_ >= text_.size() || text_[pos_] != '>') return Fail(token);
  ++pos_;
  // An empty stack must be ruled out before back() is read. A nameless "</>" fails here as well,
  // because ReadStartTag lets no empty name onto the stack.
  if (open_.empty() || open_.back() != qualified) return Fail(token);
  open_.pop_back();
  token.Kind = XmlTokenKind::EndElement;
  token.Name = LocalName(qualified);
  return token.Kind;
}

// Only the fields belonging to the returned kind are meaningful; the others may still hold values
// from earlier tokens when the caller reuses its token.
XmlTokenKind XmlTokenizer::Next(XmlToken& token) {
  if (failed_) return Fail(token);
  if (pending_end_) {
    pending_end_ = false;
    token.Kind = XmlTokenKind::EndElement;
    token.Name = LocalName(open_.back());
    open_.pop_back();
    return token.Kind;
  }
  while (pos_ < text_.size()) {
    if (text_[pos_] != '<') {
      const std::size_t next = text_.find('<', pos_);
      const std::size_t end = next == std::string_view::npos ? text_.size() : next;
      const std::string_view raw = text_.substr(pos_, end - pos_);
      pos_ = end;
      bool blank = true;
      for (char c : raw) {
        if (!IsSpace(c)) {
          blank = false;
          break;
        }
      }
      // Blankness is judged on the raw bytes, so a run of just "&#32;" is still reported, as one
      // space.
      if (blank) continue;
      if (open_.empty()) return Fail(token);  // text outside the root element
      token.Kind = XmlTokenKind::Text;
      if (!Decode(raw, token.Text)) return Fail(token);
      return token.Kind;
    }
    const std::string_view rest = text_.substr(pos_);
    // The order of the tests matters: "<!--" and "<![CDATA[" also start with "<!" and would be
    // skipped as a DOCTYPE if that came first.
    if (rest.starts_with("<?")) {
      if (!SkipPast("?>")) return Fail(token);
    } else if (rest.starts_with("<!--")) {
      // Stepping over the opener first keeps its own dashes from counting as part of "-->", as
      // they would in "<!-->".
      pos_ += 4;
      if (!SkipPast("-->")) return Fail(token);
    } else if (rest.starts_with("<![CDATA[")) {
      pos_ += 9;
      const std::size_t end = text_.find("]]>", pos_);
      if (end == std::string_view::npos || open_.empty()) return Fail(token);
      if (end - pos_ > max_length_) return Fail(token);
      token.Kind = XmlTokenKind::Text;
      token.Text.assign(text_.substr(pos_, end - pos_));
      pos_ = end + 3;
      return token.Kind;
    } else if (rest.starts_with("<!")) {
      // DOCTYPE, with an internal subset in brackets when there is one.
      const std::size_t close = rest.find('>');
      // In "<!DOCTYPE a [<!ENTITY b "c">]>" the first '>' closes the entity, but the '[' before it
      // shows a subset, so the skip runs to "]>".
      if (close != std::string_view::npos &&
          rest.substr(0, close).find('[') != std::string_view::npos) {
        if (!SkipPast("]>")) return Fail(token);
      } else if (!SkipPast(">")) {
        return Fail(token);
      }
    } else if (rest.starts_with("</")) {
      pos_ += 2;
      return ReadEndTag(token);
    } else {
      ++pos_;
      return ReadStartTag(token);
    }
  }
  // Input that ends inside an element is an error; empty input, or a further call after the end,
  // gives End.
  if (!open_.empty()) return Fail(token);
  token.Kind = XmlTokenKind::End;
  return token.Kind;
}

}  // namespace orvanta::convert
