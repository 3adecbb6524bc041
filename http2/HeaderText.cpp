#include "http2/HeaderText.h"

#include <cstring>
#include <initializer_list>

namespace orvanta::http2 {

namespace {

bool BreaksLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool Writable(const HeaderField& f) {
  if (f.Name.empty() || f.Name.front() == ':' || BreaksLine(f.Name) || BreaksLine(f.Value))
    return false;
  return f.Name != "transfer-encoding" && f.Name != "connection";
}

/// Appends pieces to a bounded buffer, keeping room for the closing "\r\n".
class Text {
 public:
  explicit Text(std::span<char> out) : out_(out) {}
  /// Appends all the pieces, or none when they do not fit.
  bool Line(std::initializer_list<std::string_view> pieces) {
    std::size_t n = 2;  // the line's CRLF
    for (const std::string_view p : pieces) n += p.size();
    if (out_.size() < 2 || n > out_.size() - 2 - used_) return false;
    for (const std::string_view p : pieces) Put(p);
    Put("\r\n");
    return true;
  }
  std::size_t Close() {
    Put("\r\n");
    return used_;
  }

 private:
  void Put(std::string_view p) {
    if (!p.empty()) std::memcpy(out_.data() + used_, p.data(), p.size());
    used_ += p.size();
  }
  std::span<char> out_;
  std::size_t used_ = 0;
};

}  // namespace

RequestFacts FactsOf(const HeaderBlock& request) {
  RequestFacts facts;
  facts.Method = request.Find(":method").value_or("");
  facts.Scheme = request.Find(":scheme").value_or("");
  facts.Authority = request.Find(":authority").value_or("");
  if (facts.Authority.empty()) facts.Authority = request.Find("host").value_or("");
  facts.Path = request.Find(":path").value_or("");
  return facts;
}

std::size_t WriteResponseHead(const HeaderBlock& response, std::span<char> out) {
  const int status = response.Status();
  if (status < 0) return 0;
  const std::string_view digits = *response.Find(":status");
  Text text(out);
  if (!text.Line({"HTTP/1.1 ", digits})) return 0;
  for (std::size_t i = 0; i < response.Size(); ++i) {
    const HeaderField f = response.Field(i);
    if (Writable(f)) (void)text.Line({f.Name, ": ", f.Value});
  }
  return text.Close();
}

std::size_t WriteRequestHead(const HeaderBlock& request, std::span<char> out) {
  const RequestFacts facts = FactsOf(request);
  const auto bad = [](std::string_view t) {
    return t.empty() || BreaksLine(t) || t.find(' ') != std::string_view::npos;
  };
  if (bad(facts.Method) || bad(facts.Path)) return 0;
  Text text(out);
  if (!text.Line({facts.Method, " ", facts.Path, " HTTP/1.1"})) return 0;
  if (!facts.Authority.empty() && !BreaksLine(facts.Authority))
    (void)text.Line({"host: ", facts.Authority});
  for (std::size_t i = 0; i < request.Size(); ++i) {
    const HeaderField f = request.Field(i);
    if (Writable(f) && f.Name != "host") (void)text.Line({f.Name, ": ", f.Value});
  }
  return text.Close();
}

}  // namespace orvanta::http2
