#pragma once  // Test builder of HTTP/3 streams: frames, field sections from libnghttp3's QPACK
              // encoder (dynamic table and blocking as a real peer uses them), and a feeder that
              // hands stream bytes to the stage as the QUIC stage would.

#include <nghttp3/nghttp3.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http3/Connection.h"
#include "tests/quic/QuicBuilder.h"

namespace orvanta::test::http3 {

using quic::Bytes;
using Fields = std::vector<std::pair<std::string, std::string>>;

inline Bytes Frame(std::uint64_t type, const Bytes& payload) {
  Bytes out;
  quic::PutVarint(out, type);
  quic::PutVarint(out, payload.size());
  quic::Append(out, payload);
  return out;
}

/// A unidirectional stream's first bytes: its type.
inline Bytes StreamType(std::uint64_t type) {
  Bytes out;
  quic::PutVarint(out, type);
  return out;
}

inline Bytes Settings(std::uint64_t table_capacity, std::uint64_t blocked) {
  Bytes payload;
  quic::PutVarint(payload, 0x01);
  quic::PutVarint(payload, table_capacity);
  quic::PutVarint(payload, 0x07);
  quic::PutVarint(payload, blocked);
  quic::PutVarint(payload, 0x21);  // a reserved setting
  quic::PutVarint(payload, 7);
  return Frame(0x04, payload);
}

/// One side's QPACK encoder.
class Encoder {
 public:
  /// `capacity` 0: static table only.
  explicit Encoder(std::size_t capacity = 0, std::size_t blocked = 0) {
    nghttp3_qpack_encoder_new(&encoder_, capacity, nghttp3_mem_default());
    nghttp3_qpack_encoder_set_max_dtable_capacity(encoder_, capacity);
    nghttp3_qpack_encoder_set_max_blocked_streams(encoder_, blocked);
  }
  ~Encoder() { nghttp3_qpack_encoder_del(encoder_); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  /// The section of `fields` on `stream`; what it adds to the encoder stream goes to
  /// `instructions`.
  Bytes Encode(std::int64_t stream, const Fields& fields, Bytes& instructions) {
    std::vector<nghttp3_nv> nva;
    for (const auto& [name, value] : fields) {
      nghttp3_nv nv{};
      nv.name = reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data()));
      nv.namelen = name.size();
      nv.value = reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data()));
      nv.valuelen = value.size();
      nva.push_back(nv);
    }
    nghttp3_buf p;
    nghttp3_buf r;
    nghttp3_buf e;
    nghttp3_buf_init(&p);
    nghttp3_buf_init(&r);
    nghttp3_buf_init(&e);
    nghttp3_qpack_encoder_encode(encoder_, &p, &r, &e, stream, nva.data(), nva.size());
    Bytes out(p.pos, p.last);
    out.insert(out.end(), r.pos, r.last);
    instructions.insert(instructions.end(), e.pos, e.last);
    nghttp3_buf_free(&p, nghttp3_mem_default());
    nghttp3_buf_free(&r, nghttp3_mem_default());
    nghttp3_buf_free(&e, nghttp3_mem_default());
    return out;
  }
  /// As a decoder's acknowledgements would: every section is known to be decoded.
  void AckEverything() { nghttp3_qpack_encoder_ack_everything(encoder_); }

 private:
  nghttp3_qpack_encoder* encoder_ = nullptr;
};

/// Hands stream bytes to a StreamHandler as the QUIC stage does: OnStream at a direction's
/// first bytes, offsets that follow on, holes, ends.
class Feeder {
 public:
  explicit Feeder(orvanta::quic::StreamHandler& handler) : handler_(handler) {}

  void Send(std::uint64_t id, orvanta::quic::Sender from, const Bytes& bytes,
            std::size_t piece = 0) {
    util::ByteSink* sink = Sink(id, from);
    if (sink == nullptr) return;
    std::uint64_t& at = offsets_[Key(id, from)];
    if (piece == 0) piece = bytes.size();
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
      const std::size_t n = std::min(piece, bytes.size() - i);
      sink->OnBytes(at, std::span(bytes).subspan(i, n));
      at += n;
    }
  }
  void Hole(std::uint64_t id, orvanta::quic::Sender from, std::uint64_t length) {
    util::ByteSink* sink = Sink(id, from);
    if (sink == nullptr) return;
    std::uint64_t& at = offsets_[Key(id, from)];
    sink->OnHole(at, length);
    at += length;
  }
  void End(std::uint64_t id, orvanta::quic::Sender from, util::StreamEnd how) {
    util::ByteSink* sink = Sink(id, from);
    if (sink == nullptr) return;
    sink->OnEnd(offsets_[Key(id, from)], how);
    sinks_[Key(id, from)] = nullptr;
    ended_[Key(id, from)] = true;
  }
  /// Whether the handler took the direction.
  bool Taken(std::uint64_t id, orvanta::quic::Sender from) {
    return Sink(id, from) != nullptr || ended_.count(Key(id, from)) != 0;
  }

 private:
  static std::uint64_t Key(std::uint64_t id, orvanta::quic::Sender from) {
    return id << 1 | static_cast<std::uint64_t>(from);
  }
  util::ByteSink* Sink(std::uint64_t id, orvanta::quic::Sender from) {
    const std::uint64_t key = Key(id, from);
    if (ended_.count(key) != 0) return nullptr;
    const auto found = sinks_.find(key);
    if (found != sinks_.end()) return found->second;
    util::ByteSink* sink = handler_.OnStream(id, from);
    sinks_[key] = sink;
    return sink;
  }

  orvanta::quic::StreamHandler& handler_;
  std::map<std::uint64_t, util::ByteSink*> sinks_;
  std::map<std::uint64_t, std::uint64_t> offsets_;
  std::map<std::uint64_t, bool> ended_;
};

}  // namespace orvanta::test::http3
