// One QUIC connection fed hostile datagrams of both sides, with or without the keys of the
// session they came from: every stream direction's sink sees offsets that follow on and
// nothing after its end, what the stage counts out is what the sinks got, Finish ends every
// direction and leaves nothing held, and the hold pool gets every chunk back.
//   input: 0 flags (u8: 1 keys at the start, 2 keys before Finish, 4 a small budget, 8 small
//          windows) | 1 key log length (u16) | key log text | records to the end:
//          op (u8: bit 0 the server's datagram; bit 1: look for keys now instead)
//          | length (u16) | that many bytes of the input: one UDP payload

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "fuzz/OrderedSink.h"
#include "quic/Connection.h"

namespace {

using namespace orvanta;

class Handler final : public quic::StreamHandler {
 public:
  void OnApplicationProtocol(quic::Connection&) override {
    FUZZ_CHECK(!settled);
    settled = true;
  }
  util::ByteSink* OnStream(std::uint64_t id, quic::Sender from) override {
    FUZZ_CHECK(settled);
    auto& slot = sinks[{id, from}];
    FUZZ_CHECK(!slot);
    slot = std::make_unique<fuzz::OrderedSink>();
    return slot.get();
  }
  bool settled = false;
  std::map<std::pair<std::uint64_t, quic::Sender>, std::unique_ptr<fuzz::OrderedSink>> sinks;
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
  const std::size_t budget =
      (flags & 4) != 0 ? 2 * tls::HoldPool::kChunk : 64 * tls::HoldPool::kChunk;
  tls::HoldPool pool(budget, budget);
  quic::ConnectionIdIndex index(64);
  quic::Shared shared(store, pool, &index);
  Handler handler;
  quic::Limits limits;
  if ((flags & 8) != 0) {
    limits.StreamWindowChunks = 2;
    limits.MaxStreams = 8;
    limits.MaxConnectionIds = 2;
  }
  auto connection = std::make_unique<quic::Connection>(shared, handler, 1, limits);
  std::uint64_t time = 0;
  while (!in.Empty()) {
    const std::uint8_t op = in.U8();
    const auto datagram = in.Take(in.BE16());
    if ((op & 2) != 0) {
      give_keys();
      connection->TryKeys();
      continue;
    }
    connection->OnDatagram((op & 1) != 0 ? quic::Sender::Server : quic::Sender::Client, ++time,
                           datagram);
  }
  if ((flags & 2) != 0) give_keys();
  connection->Finish();
  FUZZ_CHECK(!connection->Holding());
  FUZZ_CHECK(connection->State() != tls::TlsState::WaitingForKey);
  FUZZ_CHECK(connection->OpenStreams() == 0);
  std::uint64_t received[2] = {};
  for (const auto& [key, sink] : handler.sinks) {
    FUZZ_CHECK(sink->ended);
    received[static_cast<int>(key.second)] += sink->received;
  }
  FUZZ_CHECK(connection->Counts().StreamBytes[0] == received[0]);
  FUZZ_CHECK(connection->Counts().StreamBytes[1] == received[1]);
  connection.reset();
  FUZZ_CHECK(pool.ChunksInUse() == 0);
  FUZZ_CHECK(index.Size() == 0);
  return 0;
}
