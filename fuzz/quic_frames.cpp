// The frames of decrypted QUIC packets walked, their STREAM and CRYPTO data put in order by
// the stage's assemblers with small windows and a small budget: the walk ends (no loop on a
// claim of more than the payload holds), each sink sees offsets that follow on and nothing
// after its end, and every chunk comes back.
//   input: payloads, each length (u16) | that many bytes; the walk of each goes on where the
//          one before left the streams

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "fuzz/OrderedSink.h"
#include "quic/Frames.h"
#include "quic/StreamAssembler.h"

namespace {

using namespace orvanta;

struct Stream {
  Stream(tls::HoldPool& pool, tls::HoldAccount& account) : Assembler(pool, account, 2) {}
  quic::StreamAssembler Assembler;
  fuzz::OrderedSink Sink;
};

class Visitor final : public quic::FrameVisitor {
 public:
  Visitor(tls::HoldPool& pool, tls::HoldAccount& account) : pool_(pool), account_(account) {}
  void OnCrypto(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    (void)Get(~std::uint64_t{0}).Assembler.Data(offset, data, false, Get(~std::uint64_t{0}).Sink);
  }
  void OnStream(std::uint64_t id, std::uint64_t offset, std::span<const std::uint8_t> data,
                bool fin) override {
    FUZZ_CHECK(offset + data.size() <= quic::kMaxVarint);
    Stream& s = Get(id % 16);
    (void)s.Assembler.Data(offset, data, fin, s.Sink);
  }
  void OnResetStream(std::uint64_t id, std::uint64_t, std::uint64_t final_size) override {
    Stream& s = Get(id % 16);
    s.Assembler.Reset(final_size, s.Sink);
  }
  void OnNewConnectionId(std::uint64_t sequence, std::uint64_t retire_prior_to,
                         const quic::ConnectionId& id) override {
    FUZZ_CHECK(retire_prior_to <= sequence && id.Size >= 1 && id.Size <= quic::kMaxConnectionId);
  }
  void OnRetireConnectionId(std::uint64_t) override {}
  void OnConnectionClose(bool, std::uint64_t) override {}
  void OnHandshakeDone() override {}
  void Finish() {
    for (auto& [id, s] : streams_) {
      s->Assembler.Finish(s->Sink, util::StreamEnd::Stop);
      FUZZ_CHECK(s->Sink.ended);
    }
    streams_.clear();
  }

 private:
  Stream& Get(std::uint64_t id) {
    auto& slot = streams_[id];
    if (!slot) slot = std::make_unique<Stream>(pool_, account_);
    return *slot;
  }
  tls::HoldPool& pool_;
  tls::HoldAccount& account_;
  std::map<std::uint64_t, std::unique_ptr<Stream>> streams_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  tls::HoldPool pool(4 * tls::HoldPool::kChunk, 4 * tls::HoldPool::kChunk);
  tls::HoldAccount account;
  {
    Visitor visitor(pool, account);
    while (!in.Empty()) {
      const auto payload = in.Take(in.BE16());
      (void)quic::WalkFrames(payload, visitor);
      FUZZ_CHECK(pool.ChunksInUse() <= 4);
    }
    visitor.Finish();
  }
  FUZZ_CHECK(pool.ChunksInUse() == 0 && account.Chunks == 0);
  return 0;
}
