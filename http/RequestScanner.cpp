#include "http/RequestScanner.h"

#include "util/Ascii.h"
#include "util/ByteReader.h"

namespace orvanta::http {

namespace {

constexpr std::string_view kMethods[] = {"GET",    "HEAD",    "POST",  "PUT",
                                         "DELETE", "OPTIONS", "PATCH", "TRACE"};
constexpr std::uint64_t kMaxRequestBody = std::uint64_t{1} << 62;

}  // namespace

bool RequestScanner::LooksLikeRequest(std::span<const std::uint8_t> bytes) {
  util::ByteReader r(bytes);
  for (const std::string_view method : kMethods) {
    if (r.StartsWith(0, util::AsBytes(method)) && r.Fits(method.size(), 1) &&
        r.U8(method.size()) == ' ')
      return true;
  }
  return false;
}

void RequestScanner::EndField() {
  std::string_view name, value;
  if (!SplitField(std::string_view(field_.data(), field_length_), name, value)) return;
  if (util::EqualsNoCase(name, "host")) {
    request_.Host.Set(value);
  } else if (util::EqualsNoCase(name, "content-length")) {
    const std::int64_t length = util::DecimalOf(value);
    content_length_ = length < 0 ? -2 : length;
  } else if (util::EqualsNoCase(name, "transfer-encoding")) {
    chunked_ = util::EqualsNoCase(LastItem(value), "chunked");
  } else if (util::EqualsNoCase(name, "upgrade")) {
    request_.UpgradeH2c = HasToken(value, "h2c");
  } else if (util::EqualsNoCase(name, "http2-settings")) {
    // A value cut to its room would decode to other settings: none rather than wrong ones.
    const bool fits =
        value.size() <= request_.Http2Settings.Chars.size() && field_length_ < field_.size();
    request_.Http2Settings.Set(fits ? value : std::string_view());
  }
}

bool RequestScanner::Byte(std::uint8_t c) {
  if (++block_length_ > kMaxHeaderBlock) {
    state_ = State::Lost;
    return false;
  }
  switch (state_) {
    case State::Method:
      if (method_length_ == 0 && (c == '\r' || c == '\n')) {  // stray line ends between requests
        block_length_ = 0;
        return false;
      }
      if (c == ' ') {
        const std::string_view method(method_.data(), method_length_);
        request_ = {};
        request_.Head = method == "HEAD";
        request_.Method.Set(method);
        state_ = State::Target;
        return false;
      }
      if (method_length_ >= method_.size() || c < 'A' || c > 'Z') {
        state_ = State::Lost;
        return false;
      }
      method_[method_length_++] = static_cast<char>(c);
      return false;
    case State::Target:
      if (c == ' ') {
        state_ = State::Version;
      } else if (c == '\r' || c == '\n') {
        state_ = State::Lost;
      } else if (request_.Target.Length < request_.Target.Chars.size()) {
        request_.Target.Chars[request_.Target.Length++] = static_cast<char>(c);
      }
      return false;
    case State::Version:
      if (c == '\n') {
        state_ = State::LineStart;
        content_length_ = 0;
        chunked_ = false;
      }
      return false;
    case State::LineStart:
      if (c == '\r') return false;
      if (c == '\n') {
        // The empty line: the request's header block is over.
        method_length_ = 0;
        block_length_ = 0;
        if (chunked_ || content_length_ < 0 ||
            static_cast<std::uint64_t>(content_length_) > kMaxRequestBody) {
          state_ = State::Lost;
        } else if (content_length_ > 0) {
          body_left_ = static_cast<std::uint64_t>(content_length_);
          state_ = State::Body;
        } else {
          state_ = State::Method;
        }
        return true;
      }
      field_length_ = 0;
      line_length_ = 0;
      state_ = State::Field;
      [[fallthrough]];
    case State::Field:
      if (c == '\n') {
        if (field_length_ > 0 && field_[field_length_ - 1] == '\r') --field_length_;
        EndField();
        state_ = State::LineStart;
        return false;
      }
      ++line_length_;
      if (field_length_ < field_.size()) field_[field_length_++] = static_cast<char>(c);
      return false;
    case State::Body:
    case State::Lost:
      return false;
  }
  return false;
}

}  // namespace orvanta::http
