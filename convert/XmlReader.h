#pragma once  // XML from the network (DASH manifests) read through Expat within stated bounds:
              // elements with their attributes, and text, handed to a handler in document order.

#include <cstddef>
#include <span>
#include <string_view>

namespace orvanta::convert {

/// An attribute of a start tag: its local name (a namespace prefix such as "xlink:" removed)
/// and its value with references replaced.
struct XmlAttribute {
  std::string_view Name;
  std::string_view Value;
};

/// What the reader hands on. Every name is the local name; the views stay valid only during
/// the call. Each returns false to stop the reading (ReadXml then returns Stopped).
class XmlHandler {
 public:
  virtual bool OnStart(std::string_view name, std::span<const XmlAttribute> attributes) = 0;
  /// Also right after OnStart for an empty element ("<a/>").
  virtual bool OnEnd(std::string_view name) = 0;
  /// One run of character data between two tags (CDATA sections and references included),
  /// never only white space.
  virtual bool OnText(std::string_view text) = 0;

 protected:
  ~XmlHandler() = default;
};

struct XmlBounds {
  /// Deepest element nesting.
  std::size_t MaxDepth = 32;
  /// Longest name, attribute value and run of text, in bytes.
  std::size_t MaxLength = 8192;
  /// Most attributes of one element.
  std::size_t MaxAttributes = 64;
};

enum class [[nodiscard]] XmlResult{
    Done,       // the document was read to its end, well-formed
    Stopped,    // the handler asked to stop
    Malformed,  // not well-formed XML (Expat's verdict), or the input ended inside the document
    Refused,    // a document type declaration that declares entities: nothing after it is read
    Bounded,    // past one of the bounds
};

/// Reads `text` (UTF-8 unless its declaration names another encoding Expat knows) and hands
/// its elements and text to `handler` until the end, the handler's stop, an error or a bound;
/// what was handed on before stays valid. Entity declarations are refused outright, external
/// entities are never read, and Expat's protection against entity expansion stays on, so the
/// work is linear in the input.
XmlResult ReadXml(std::string_view text, const XmlBounds& bounds, XmlHandler& handler);

}  // namespace orvanta::convert
