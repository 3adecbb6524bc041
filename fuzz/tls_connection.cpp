// A TLS connection fed hostile bytes in both directions, with or without the keys of a real
// session: the plaintext sinks see offsets that follow on and nothing after their end, what is
// counted out is what they got, and Finish leaves nothing held.
//   input: 0 flags (u8: 1 keys at the start, 2 keys before Finish, 4 sinks by the listener,
//          8 a small budget) | 1 key log length (u16) | key log text | operations to the end:
//          op (u8: bit 0 the server's direction; bits 1-2: 0 bytes, 1 hole, 2 end, 3 keys now)
//          | length (u16) | for bytes, that many bytes of the input

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "fuzz/OrderedSink.h"
#include "tls/TlsConnection.h"

namespace {

using namespace orvanta;

class Attacher final : public tls::TlsListener {
 public:
  Attacher(fuzz::OrderedSink& client, fuzz::OrderedSink& server)
      : client_(client), server_(server) {}
  void OnApplicationProtocol(tls::TlsConnection& connection) override {
    ++calls;
    connection.Attach(client_, server_);
  }
  int calls = 0;

 private:
  fuzz::OrderedSink& client_;
  fuzz::OrderedSink& server_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::uint8_t flags = in.U8();
  const auto key_log = in.Take(in.BE16());

  tls::KeyStore store;
  tls::KeyLogParser parser(store);
  const auto give_keys = [&] {
    parser.Feed(key_log);
    parser.Finish();
  };
  if ((flags & 1) != 0) give_keys();
  tls::HoldPool pool(tls::HoldPool::kDefaultTotal, (flags & 8) != 0
                                                       ? 2 * tls::HoldPool::kChunk
                                                       : tls::HoldPool::kDefaultPerConnection);
  fuzz::OrderedSink out[2];
  Attacher attacher(out[0], out[1]);
  const bool by_listener = (flags & 4) != 0;
  auto connection = by_listener ? std::make_unique<tls::TlsConnection>(store, pool, &attacher)
                                : std::make_unique<tls::TlsConnection>(store, pool, out[0], out[1]);
  std::uint64_t offsets[2] = {};
  bool ended[2] = {};
  while (!in.Empty()) {
    const std::uint8_t op = in.U8();
    const int side = op & 1;
    const std::uint16_t length = in.BE16();
    util::ByteSink& to = side == 0 ? connection->FromClient() : connection->FromServer();
    switch ((op >> 1) & 3) {
      case 0: {
        const auto bytes = in.Take(length);
        if (ended[side] || bytes.empty()) break;
        to.OnBytes(offsets[side], bytes);
        offsets[side] += bytes.size();
        break;
      }
      case 1:
        if (ended[side] || length == 0) break;
        to.OnHole(offsets[side], length);
        offsets[side] += length;
        break;
      case 2:
        if (ended[side]) break;
        to.OnEnd(offsets[side], util::StreamEnd::Fin);
        ended[side] = true;
        break;
      default:
        give_keys();
        connection->TryKeys();
        break;
    }
  }
  if ((flags & 2) != 0) give_keys();
  connection->Finish();
  FUZZ_CHECK(!connection->Holding());
  FUZZ_CHECK(connection->State() != tls::TlsState::WaitingForKey);
  FUZZ_CHECK(connection->Counts().PlaintextBytes[0] == out[0].received);
  FUZZ_CHECK(connection->Counts().PlaintextBytes[1] == out[1].received);
  FUZZ_CHECK(attacher.calls <= 1);
  if (connection->Attached()) FUZZ_CHECK(out[0].ended && out[1].ended);
  connection.reset();
  FUZZ_CHECK(pool.ChunksInUse() == 0);
  return 0;
}
