#include "http/ContentDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace orvanta::http {
namespace {

constexpr std::uint8_t kGzipMagic = 0x1F;
constexpr int kMaxWindowBits = 15;
constexpr int kGzipWindowBits = 16 + kMaxWindowBits;

// The zlib header check: deflate method, a window of at most 32 KiB, no preset dictionary, and
// the check bits.
bool IsZlibHeader(std::uint8_t cmf, std::uint8_t flg) {
  constexpr std::uint8_t kDeflateMethod = 8;
  constexpr std::uint8_t kPresetDictionary = 0x20;
  return (cmf & 0x0F) == kDeflateMethod && (cmf >> 4) <= 7 && (flg & kPresetDictionary) == 0 &&
         ((std::uint32_t{cmf} << 8) | flg) % 31 == 0;
}

}  // namespace

struct ContentDecoder::Inflater {
  z_stream stream{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

bool DecodedSink::Pass(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::span<std::uint8_t> room = Room();
    if (room.empty()) return false;
    const std::size_t n = std::min(room.size(), bytes.size());
    std::copy_n(bytes.begin(), n, room.begin());
    if (!Filled(n)) return false;
    bytes = bytes.subspan(n);
  }
  return true;
}

ContentDecoder::ContentDecoder(ContentCoding coding) : coding_(coding) {}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::Feed(std::span<const std::uint8_t> bytes, std::size_t& consumed,
                          DecodedSink& sink) {
  consumed = 0;
  switch (coding_) {
    case ContentCoding::None:
      consumed = bytes.size();
      return sink.Pass(bytes);
    case ContentCoding::Gzip:
      return FeedGzip(bytes, consumed, sink);
    case ContentCoding::Deflate:
      return FeedDeflate(bytes, consumed, sink);
    case ContentCoding::Other:
      break;
  }
  damage_ = BodyDamage::CorruptStream;
  return false;
}

BodyDamage ContentDecoder::DamageAtEnd() const {
  if (state_ == State::Inflating || (state_ == State::Detecting && held_ > 0))
    return BodyDamage::CutInStream;
  return BodyDamage::None;
}

bool ContentDecoder::FeedGzip(std::span<const std::uint8_t> bytes, std::size_t& consumed,
                              DecodedSink& sink) {
  while (consumed < bytes.size()) {
    if (state_ == State::Ignoring) {
      consumed = bytes.size();
      return true;
    }
    if (state_ == State::Detecting || state_ == State::BetweenMembers) {
      if (state_ == State::BetweenMembers && bytes[consumed] != kGzipMagic) {
        state_ = State::Ignoring;  // trailing bytes that start no member
        continue;
      }
      if (!Start(kGzipWindowBits)) return false;
    }
    if (!Inflate(bytes.subspan(consumed), consumed, sink)) return false;
  }
  return true;
}

bool ContentDecoder::FeedDeflate(std::span<const std::uint8_t> bytes, std::size_t& consumed,
                                 DecodedSink& sink) {
  if (state_ == State::Detecting) {
    while (held_ < 2 && consumed < bytes.size()) held_bytes_[held_++] = bytes[consumed++];
    if (held_ < 2) return true;
    const bool wrapped = IsZlibHeader(held_bytes_[0], held_bytes_[1]);
    if (!Start(wrapped ? kMaxWindowBits : -kMaxWindowBits)) return false;
    std::size_t unused = 0;
    if (!Inflate(std::span<const std::uint8_t>(held_bytes_, 2), unused, sink)) return false;
  }
  while (consumed < bytes.size()) {
    if (state_ != State::Inflating) {
      consumed = bytes.size();
      return true;
    }
    if (!Inflate(bytes.subspan(consumed), consumed, sink)) return false;
  }
  return true;
}

bool ContentDecoder::Start(int window_bits) {
  if (!z_) {
    z_.reset(new (std::nothrow) Inflater);
    if (!z_) {
      damage_ = BodyDamage::OutOfMemory;
      return false;
    }
  }
  z_stream& z = z_->stream;
  const int rc = z_->ready ? inflateReset2(&z, window_bits) : inflateInit2(&z, window_bits);
  if (rc != Z_OK) {
    damage_ = rc == Z_MEM_ERROR ? BodyDamage::OutOfMemory : BodyDamage::CorruptStream;
    return false;
  }
  z_->ready = true;
  state_ = State::Inflating;
  return true;
}

bool ContentDecoder::Inflate(std::span<const std::uint8_t> bytes, std::size_t& consumed,
                             DecodedSink& sink) {
  z_stream& z = z_->stream;
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
  int rc = Z_OK;
  bool stopped = false;
  do {
    const std::span<std::uint8_t> room = sink.Room();
    if (room.empty()) {
      stopped = true;
      break;
    }
    const auto size = static_cast<uInt>(std::min<std::size_t>(room.size(), 1u << 30));
    z.next_out = room.data();
    z.avail_out = size;
    rc = inflate(&z, Z_NO_FLUSH);
    if (!sink.Filled(size - z.avail_out)) {
      stopped = true;
      break;
    }
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
  } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  consumed += static_cast<std::size_t>(z.next_in - bytes.data());
  if (rc == Z_STREAM_END) {
    state_ = coding_ == ContentCoding::Gzip ? State::BetweenMembers : State::Ignoring;
    return !stopped;
  }
  if (stopped) return false;
  if (rc == Z_OK || (rc == Z_BUF_ERROR && z.avail_in == 0)) return true;
  damage_ = rc == Z_MEM_ERROR ? BodyDamage::OutOfMemory : BodyDamage::CorruptStream;
  detail_ = z.msg != nullptr ? z.msg : rc == Z_NEED_DICT ? "a preset dictionary is needed" : "";
  return false;
}

namespace {

// Decoded bytes into one buffer until it is full.
class PrefixSink final : public DecodedSink {
 public:
  explicit PrefixSink(std::span<std::uint8_t> out) : out_(out) {}
  std::span<std::uint8_t> Room() override { return out_.subspan(filled_); }
  bool Filled(std::size_t n) override {
    filled_ += n;
    return filled_ < out_.size();
  }
  [[nodiscard]] std::size_t Count() const { return filled_; }

 private:
  std::span<std::uint8_t> out_;
  std::size_t filled_ = 0;
};

}  // namespace

std::int64_t InflatePrefix(ContentCoding coding, std::span<const std::uint8_t> compressed,
                           std::span<std::uint8_t> out, bool& whole) {
  whole = false;
  if (coding != ContentCoding::Gzip && coding != ContentCoding::Deflate) return -1;
  ContentDecoder decoder(coding);
  PrefixSink sink(out);
  std::size_t consumed = 0;
  const bool fed = out.empty() || decoder.Feed(compressed, consumed, sink);
  if (!fed && decoder.Damage() != BodyDamage::None) return -1;
  whole = decoder.StreamEnded();
  return static_cast<std::int64_t>(sink.Count());
}

}  // namespace orvanta::http
