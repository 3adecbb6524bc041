// Cost of StreamCapturer::OnPacket per datagram for 1, 1,000 and 10,000 concurrent connections.
//
//   capturing_no_file  every connection is a recognised stream without a file (its path is too
//                      long), each datagram the next bytes of its body, so the figure is the
//                      engine alone: decode, look-up, activity, offset, the chain to the body's
//                      writer; the tick moves every datagram, so every datagram updates
//                      LastActivity
//   ack                pure acknowledgements of known directions: decode and look-up
//   capturing_to_file  recognised streams written to their files, every write a file's next
//                      bytes, the file opened and closed for each (held-back appends off)
//   capturing_kept_open the same with KeepFilesOpened on
//   classifying        connections whose first response (an HTML page) no test claims: their
//                      datagrams come again and again within the look-ahead (the offsets start
//                      over after 7), so they stay undecided
//   ..._ipv6           the same over IPv6 (60 header bytes: no extension headers)
//   keep_alive         keep-alive HTTP connections read message by message: every fourth
//                      datagram starts a response (a header block with a Content-Length, judged
//                      not media by its first bytes), the other three are its body, passed over
//   http2_streams      one HTTP/2 connection (prior knowledge) with 1, 100 or 1,000 streams
//                      open at once, each an FLV download being captured (no file, as in
//                      capturing_no_file): every datagram is one DATA frame of the next
//                      stream in a shuffled order, so the figure is frames, stream look-up,
//                      the adapter and the engine's exchange look-up per datagram
//
// Datagrams visit the connections in a shuffled order. Each one is put together in one reused
// receive buffer (its 40 or 60 header bytes copied in, the payload already there), as the packet
// source hands every datagram over in the same buffer. heap_allocs_per_datagram counts every
// operator new during the timed loop.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/support/Allocations.h"
#include "capture/Http2Stage.h"
#include "http2/Frames.h"
#include "platform/TickSource.h"
#include "session/StreamCapturer.h"
#include "tests/http2/FrameBuilder.h"
#include "util/Utf16.h"

using orvanta::bench::g_allocations;

namespace {

using orvanta::capture::CaptureOptions;
using orvanta::session::StreamCapturer;

class SteppingTicks final : public orvanta::platform::TickSource {
 public:
  /// One millisecond on every `calls_per_ms`-th reading.
  explicit SteppingTicks(std::uint32_t calls_per_ms = 1) : calls_per_ms_(calls_per_ms) {}
  std::uint32_t NowMs() override { return 1000 + ++calls_ / calls_per_ms_; }

 private:
  std::uint32_t calls_per_ms_;
  std::uint32_t calls_ = 0;
};

constexpr std::size_t kPayload = 1000;

struct Flow {
  std::array<std::uint8_t, 60> header;  // the first HeaderSize bytes
  std::uint32_t isn;
  std::uint32_t body_start;  // stream offset of the first body byte
  std::uint32_t next = 0;    // the next segment's number
};

bool g_ipv6 = false;  // the datagrams the next run builds
std::size_t HeaderSize() {
  return g_ipv6 ? 60 : 40;
}

std::vector<std::uint8_t> Datagram6(std::uint32_t client, std::uint16_t port, std::uint32_t seq,
                                    const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> d(60 + payload.size(), 0);
  const std::size_t length = d.size() - 40;
  d[0] = 0x60;
  d[4] = static_cast<std::uint8_t>(length >> 8);
  d[5] = static_cast<std::uint8_t>(length);
  d[6] = 6;
  d[7] = 64;
  d[8] = 0x20, d[9] = 0x01, d[10] = 0x0d, d[11] = 0xb8, d[23] = 2;  // server 2001:db8::2
  d[24] = 0x20, d[25] = 0x01, d[26] = 0x0d, d[27] = 0xb8;           // client 2001:db8::x:y:z
  d[37] = static_cast<std::uint8_t>(client >> 16), d[38] = static_cast<std::uint8_t>(client >> 8),
  d[39] = static_cast<std::uint8_t>(client);
  d[40] = 0, d[41] = 80;
  d[42] = static_cast<std::uint8_t>(port >> 8), d[43] = static_cast<std::uint8_t>(port);
  for (int i = 0; i < 4; ++i) d[44 + i] = static_cast<std::uint8_t>(seq >> (24 - 8 * i));
  d[52] = 0x50;
  d[53] = 0x18;
  std::copy(payload.begin(), payload.end(), d.begin() + 60);
  return d;
}

std::vector<std::uint8_t> Datagram(std::uint32_t client, std::uint16_t port, std::uint32_t seq,
                                   const std::vector<std::uint8_t>& payload) {
  if (g_ipv6) return Datagram6(client, port, seq, payload);
  std::vector<std::uint8_t> d(40 + payload.size(), 0);
  const std::size_t total = d.size();
  d[0] = 0x45;
  d[2] = static_cast<std::uint8_t>(total >> 8);
  d[3] = static_cast<std::uint8_t>(total);
  d[9] = 6;
  d[12] = 10, d[13] = 0, d[14] = 0, d[15] = 2;  // server 10.0.0.2
  d[16] = 10, d[17] = static_cast<std::uint8_t>(client >> 16),
  d[18] = static_cast<std::uint8_t>(client >> 8), d[19] = static_cast<std::uint8_t>(client);
  d[20] = 0, d[21] = 80;
  d[22] = static_cast<std::uint8_t>(port >> 8), d[23] = static_cast<std::uint8_t>(port);
  for (int i = 0; i < 4; ++i) d[24 + i] = static_cast<std::uint8_t>(seq >> (24 - 8 * i));
  d[32] = 0x50;
  d[33] = 0x18;
  std::copy(payload.begin(), payload.end(), d.begin() + 40);
  return d;
}

void SetSequence(std::array<std::uint8_t, 60>& d, std::uint32_t seq) {
  const std::size_t at = HeaderSize() - 16;
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(seq >> (24 - 8 * i));
}

void Send(StreamCapturer& c, const std::vector<std::uint8_t>& d) {
  c.OnPacket(d.data(), static_cast<int>(d.size()));
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvanta-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

enum class Mode { CapturingNoFile, Ack, CapturingToFile, CapturingKeptOpen, Classifying };

void RunOnPacket(benchmark::State& state, Mode mode) {
  const auto connections = static_cast<std::uint32_t>(state.range(0));
  SteppingTicks ticks;
  StreamCapturer capturer(ticks);
  TempFolder folder;
  CaptureOptions options = orvanta::capture::kDefaultCaptureOptions;
  options.KeepFilesOpened = mode == Mode::CapturingKeptOpen ? 1 : 0;
  std::u16string save = orvanta::util::FromUtf8(folder.Path().string());
  // A folder text of 255 characters leaves no room for a name: capturing without a file.
  if (mode == Mode::CapturingNoFile || mode == Mode::Ack) save.resize(255, u'x');
  capturer.PrepareCapture(options, save, u"b");
  if (mode == Mode::CapturingToFile) capturer.SetWriteCoalescing(false);

  const std::string header = mode == Mode::Classifying
                                 ? "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>"
                                 : "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\n";
  std::vector<std::uint8_t> first(header.begin(), header.end());
  static constexpr std::uint8_t kFlv[] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9};
  if (mode != Mode::Classifying) {
    for (const std::uint8_t b : kFlv) first.push_back(b);
  }
  // Undecided streams keep every segment inside the 8,190-byte look-ahead: their offsets start
  // over after this many.
  constexpr std::uint32_t kUndecidedWindow = 7;
  const std::vector<std::uint8_t> payload(kPayload, 0x5A);

  std::vector<Flow> flows;
  flows.reserve(connections);
  // The receive buffer: the header of the flow at hand, then the shared payload.
  std::vector<std::uint8_t> buffer;
  std::mt19937 rng(7);
  for (std::uint32_t i = 0; i < connections; ++i) {
    const std::uint32_t client = 0x000100 + i;  // 10.0.x.y, one client address per connection
    const auto port = static_cast<std::uint16_t>(40000 + i % 20000);
    const std::uint32_t isn = rng();
    Send(capturer, Datagram(client, port, isn, {}));  // SYN/ACK
    if (mode != Mode::Ack) Send(capturer, Datagram(client, port, isn + 1, first));
    const auto d = mode == Mode::Ack ? Datagram(client, port, isn + 1, {})
                                     : Datagram(client, port, isn + 1, payload);
    if (i == 0) buffer = d;
    Flow flow{{}, isn, static_cast<std::uint32_t>(first.size()), 0};
    std::copy_n(d.begin(), HeaderSize(), flow.header.begin());
    flows.push_back(flow);
  }
  if (capturer.Streams().Count() != static_cast<std::int32_t>(connections)) {
    state.SkipWithError("not every connection has an entry");
    return;
  }
  for (std::int32_t i = 0; i < capturer.Streams().Count(); ++i) {
    if ((capturer.Streams().StreamAt(i)->Capturing == 0) !=
        (mode == Mode::Ack || mode == Mode::Classifying)) {
      state.SkipWithError("a connection is not in the state its mode needs");
      return;
    }
  }
  std::vector<std::uint32_t> order(connections);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), rng);

  std::size_t k = 0;
  const std::size_t header_size = HeaderSize();
  const std::uint64_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    Flow& f = flows[order[k]];
    if (++k == order.size()) k = 0;
    if (mode != Mode::Ack) {
      SetSequence(f.header, f.isn + 1 + f.body_start + f.next * kPayload);
      if (++f.next == kUndecidedWindow && mode == Mode::Classifying) f.next = 0;
    }
    std::copy_n(f.header.begin(), header_size, buffer.begin());
    capturer.OnPacket(buffer.data(), static_cast<int>(buffer.size()));
  }
  const std::uint64_t allocations = g_allocations.load() - allocations_before;
  state.counters["heap_allocs_per_datagram"] =
      static_cast<double>(allocations) /
      static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.SetItemsProcessed(state.iterations());
  if (mode == Mode::Classifying) {
    // The output of this run: nothing decided, no file, every connection still followed.
    bool undecided = capturer.AllFiles().Count() == 0 &&
                     capturer.Streams().Count() == static_cast<std::int32_t>(connections);
    for (std::int32_t i = 0; undecided && i < capturer.Streams().Count(); ++i)
      undecided = capturer.Streams().StreamAt(i)->Capturing == 0;
    if (!undecided) state.SkipWithError("a connection was decided or dropped");
  }
  capturer.CloseStreams();
}

// Keep-alive: responses of kSegmentsPerMessage datagrams each, the first one carrying the
// header block; no file is written, so the figure is the framing's cost per datagram.
constexpr std::uint32_t kSegmentsPerMessage = 4;

void RunKeepAlive(benchmark::State& state) {
  const auto connections = static_cast<std::uint32_t>(state.range(0));
  // Setting up 10,000 connections must stay well within the two minutes after which an idle
  // entry that is not capturing gives its slot to a new one.
  SteppingTicks ticks(64);
  StreamCapturer capturer(ticks);
  TempFolder folder;
  capturer.PrepareCapture(orvanta::capture::kDefaultCaptureOptions,
                          orvanta::util::FromUtf8(folder.Path().string()), u"k");
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(kSegmentsPerMessage * kPayload) + "\r\n\r\n";
  // The header segment: the block, then the body's first bytes up to kPayload.
  std::vector<std::uint8_t> header_payload(head.begin(), head.end());
  const std::size_t body_in_header = kPayload - header_payload.size();
  header_payload.resize(kPayload, '{');
  const std::vector<std::uint8_t> body_payload(kPayload, '{');
  std::vector<Flow> flows;
  flows.reserve(connections);
  std::vector<std::uint8_t> header_buffer, body_buffer;
  std::mt19937 rng(11);
  struct Position {
    std::uint32_t offset = 0;  // stream offset of the next datagram
    std::uint32_t left = 0;    // body bytes of the current message still to come
  };
  std::vector<Position> at(connections);
  auto next = [&](std::uint32_t i, std::vector<std::uint8_t>*& buffer, std::size_t& size) {
    Position& p = at[i];
    if (p.left == 0) {
      buffer = &header_buffer;
      size = 40 + kPayload;
      p.left = kSegmentsPerMessage * kPayload - static_cast<std::uint32_t>(body_in_header);
      const std::uint32_t offset = p.offset;
      p.offset += kPayload;
      return offset;
    }
    buffer = &body_buffer;
    const std::uint32_t n = std::min<std::uint32_t>(p.left, kPayload);
    size = 40 + n;
    p.left -= n;
    const std::uint32_t offset = p.offset;
    p.offset += n;
    return offset;
  };
  for (std::uint32_t i = 0; i < connections; ++i) {
    const std::uint32_t client = 0x000100 + i;
    const auto port = static_cast<std::uint16_t>(40000 + i % 20000);
    const std::uint32_t isn = rng();
    Send(capturer, Datagram(client, port, isn, {}));  // SYN/ACK
    const auto d = Datagram(client, port, isn + 1, header_payload);
    if (i == 0) {
      header_buffer = d;
      body_buffer = Datagram(client, port, isn + 1, body_payload);
    }
    Flow flow{{}, isn, 0, 0};
    std::copy_n(d.begin(), flow.header.size(), flow.header.begin());
    flows.push_back(flow);
    // Three messages in setup: the first response of a connection is judged on the whole
    // look-ahead, the later ones at their first bytes.
    for (std::uint32_t m = 0; m < 3 * (kSegmentsPerMessage + 1); ++m) {
      std::vector<std::uint8_t>* buffer = nullptr;
      std::size_t size = 0;
      SetSequence(flow.header, isn + 1 + next(i, buffer, size));
      flow.header[2] = static_cast<std::uint8_t>(size >> 8);
      flow.header[3] = static_cast<std::uint8_t>(size);
      std::copy(flow.header.begin(), flow.header.end(), buffer->begin());
      capturer.OnPacket(buffer->data(), static_cast<int>(size));
    }
    flows.back() = flow;
  }
  if (capturer.Streams().Count() < static_cast<std::int32_t>(connections)) {
    state.SkipWithError("not every connection has an entry");
    return;
  }
  std::vector<std::uint32_t> order(connections);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), rng);
  std::size_t k = 0;
  const std::uint64_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    const std::uint32_t i = order[k];
    if (++k == order.size()) k = 0;
    Flow& f = flows[i];
    std::vector<std::uint8_t>* buffer = nullptr;
    std::size_t size = 0;
    SetSequence(f.header, f.isn + 1 + next(i, buffer, size));
    f.header[2] = static_cast<std::uint8_t>(size >> 8);
    f.header[3] = static_cast<std::uint8_t>(size);
    std::copy(f.header.begin(), f.header.end(), buffer->begin());
    capturer.OnPacket(buffer->data(), static_cast<int>(size));
  }
  const std::uint64_t allocations = g_allocations.load() - allocations_before;
  state.counters["heap_allocs_per_datagram"] =
      static_cast<double>(allocations) /
      static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["followed_connections"] =
      static_cast<double>(capturer.Engine().ConnectionStates().Lent());
  state.counters["framing_lost"] = static_cast<double>(capturer.Snapshot().Totals.FramingLost);
  state.SetItemsProcessed(state.iterations());
  capturer.CloseStreams();
}

/// A datagram of the client's direction: Datagram's with addresses and ports swapped.
std::vector<std::uint8_t> ClientDatagram(std::uint32_t client, std::uint16_t port,
                                         std::uint32_t seq,
                                         const std::vector<std::uint8_t>& payload,
                                         std::uint8_t flags = 0x18) {
  std::vector<std::uint8_t> d = Datagram(client, port, seq, payload);
  for (int i = 0; i < 4; ++i) std::swap(d[12 + i], d[16 + i]);
  for (int i = 0; i < 2; ++i) std::swap(d[20 + i], d[22 + i]);
  d[33] = flags;
  return d;
}

void RunHttp2Streams(benchmark::State& state) {
  namespace t = orvanta::http2::test;
  namespace flags = orvanta::http2::flags;
  const auto streams = static_cast<std::uint32_t>(state.range(0));
  SteppingTicks ticks;
  StreamCapturer capturer(ticks);
  TempFolder folder;
  std::u16string save = orvanta::util::FromUtf8(folder.Path().string());
  save.resize(255, u'x');  // no room for a name: capturing without a file
  capturer.PrepareCapture(orvanta::capture::kDefaultCaptureOptions, save, u"h");
  constexpr std::uint32_t kClient = 0x000100;
  constexpr std::uint16_t kPort = 40000;
  constexpr std::uint32_t kServerIsn = 1000, kClientIsn = 500000;
  std::uint32_t client_at = 0, server_at = 0;
  const auto send = [&](bool from_client, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 1400) {
      const std::vector<std::uint8_t> piece(
          bytes.begin() + static_cast<std::ptrdiff_t>(at),
          bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 1400)));
      std::uint32_t& offset = from_client ? client_at : server_at;
      Send(capturer, from_client ? ClientDatagram(kClient, kPort, kClientIsn + 1 + offset, piece)
                                 : Datagram(kClient, kPort, kServerIsn + 1 + offset, piece));
      offset += static_cast<std::uint32_t>(piece.size());
    }
  };
  Send(capturer, ClientDatagram(kClient, kPort, kClientIsn, {}, 0x02));  // SYN
  Send(capturer, Datagram(kClient, kPort, kServerIsn, {}));              // SYN/ACK
  std::vector<std::uint8_t> requests = t::Cat({t::Preface(), t::Settings({})});
  std::vector<std::uint8_t> responses = t::Cat({t::Settings({}), t::SettingsAck()});
  static constexpr std::uint8_t kFlv[] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9};
  for (std::uint32_t i = 0; i < streams; ++i) {
    const std::uint32_t id = 2 * i + 1;
    t::Append(requests, t::Frame(1, flags::kEndStream | flags::kEndHeaders, id,
                                 t::Cat({t::Indexed(t::kGet), t::Indexed(t::kHttps),
                                         t::Literal(":authority", "media.test"),
                                         t::Literal(":path", "/v" + std::to_string(i) + ".flv")})));
    t::Append(
        responses,
        t::Frame(1, flags::kEndHeaders, id,
                 t::Cat({t::Indexed(t::kStatus200), t::Literal("content-type", "video/x-flv")})));
    t::Append(responses, t::Frame(0, 0, id, std::vector<std::uint8_t>(kFlv, kFlv + sizeof kFlv)));
  }
  send(true, requests);
  send(false, responses);
  if (capturer.Snapshot().Files.size() != 0 ||
      capturer.Engine().ConnectionStates().At(1).MoreIndex.Size() + 1 < streams) {
    state.SkipWithError("not every stream is being captured");
    return;
  }
  // The timed datagrams: a DATA frame header and kPayload - 9 body bytes, in one reused buffer.
  std::vector<std::uint8_t> buffer = Datagram(kClient, kPort, kServerIsn + 1 + server_at,
                                              std::vector<std::uint8_t>(kPayload, 0x5A));
  const std::vector<std::uint8_t> head = t::FrameHead(0, 0, 1, kPayload - 9);
  std::copy(head.begin(), head.end(), buffer.begin() + 40);
  std::vector<std::uint32_t> order(streams);
  std::iota(order.begin(), order.end(), 0u);
  std::mt19937 rng(13);
  std::shuffle(order.begin(), order.end(), rng);
  std::size_t k = 0;
  const std::uint64_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    const std::uint32_t id = 2 * order[k] + 1;
    if (++k == order.size()) k = 0;
    for (int i = 0; i < 4; ++i) {
      buffer[24 + i] = static_cast<std::uint8_t>((kServerIsn + 1 + server_at) >> (24 - 8 * i));
      buffer[40 + 5 + i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
    }
    server_at += kPayload;
    capturer.OnPacket(buffer.data(), static_cast<int>(buffer.size()));
  }
  const std::uint64_t allocations = g_allocations.load() - allocations_before;
  state.counters["heap_allocs_per_datagram"] =
      static_cast<double>(allocations) /
      static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["streams_captured"] =
      static_cast<double>(capturer.Engine().ConnectionStates().At(1).MoreIndex.Size() + 1);
  // Every timed datagram was read as a DATA frame of a followed stream.
  const auto* stage = dynamic_cast<const orvanta::capture::Http2Stage*>(
      capturer.Engine().ConnectionStates().At(1).Plugged.get());
  if (stage == nullptr ||
      stage->Frames().GetStats().Frames[1] <
          static_cast<std::uint64_t>(state.iterations()) + 2 * streams ||
      stage->Frames().GetStats().FramingLostAt[1] != -1 ||
      stage->Frames().GetStats().IgnoredDataBytes != 0)
    state.SkipWithError("a datagram was not read as a followed stream's DATA");
  state.SetItemsProcessed(state.iterations());
  capturer.CloseStreams();
}

void BM_OnPacket_Http2Streams(benchmark::State& s) {
  RunHttp2Streams(s);
}

void BM_OnPacket_KeepAlive(benchmark::State& s) {
  RunKeepAlive(s);
}

void BM_OnPacket_CapturingNoFile(benchmark::State& s) {
  RunOnPacket(s, Mode::CapturingNoFile);
}
void BM_OnPacket_Ack(benchmark::State& s) {
  RunOnPacket(s, Mode::Ack);
}
void BM_OnPacket_CapturingToFile(benchmark::State& s) {
  RunOnPacket(s, Mode::CapturingToFile);
}
void BM_OnPacket_CapturingKeptOpen(benchmark::State& s) {
  RunOnPacket(s, Mode::CapturingKeptOpen);
}
void BM_OnPacket_Classifying(benchmark::State& s) {
  RunOnPacket(s, Mode::Classifying);
}
void BM_OnPacket_CapturingNoFile_Ipv6(benchmark::State& s) {
  g_ipv6 = true;
  RunOnPacket(s, Mode::CapturingNoFile);
  g_ipv6 = false;
}
void BM_OnPacket_Ack_Ipv6(benchmark::State& s) {
  g_ipv6 = true;
  RunOnPacket(s, Mode::Ack);
  g_ipv6 = false;
}

BENCHMARK(BM_OnPacket_CapturingNoFile)->Arg(1)->Arg(1000)->Arg(10000);
BENCHMARK(BM_OnPacket_Ack)->Arg(1)->Arg(1000)->Arg(10000);
BENCHMARK(BM_OnPacket_CapturingNoFile_Ipv6)->Arg(1)->Arg(1000)->Arg(10000);
BENCHMARK(BM_OnPacket_Ack_Ipv6)->Arg(1)->Arg(1000)->Arg(10000);
BENCHMARK(BM_OnPacket_CapturingToFile)->Arg(1)->Arg(1000);
// Setting up 10,000 files takes a few seconds (each is created by its first write), so this
// run is set up once, with a fixed iteration count.
BENCHMARK(BM_OnPacket_CapturingToFile)->Arg(10000)->Iterations(300000);
// 10,000 kept-open files would need as many descriptors; this run stops at 1,000.
BENCHMARK(BM_OnPacket_CapturingKeptOpen)->Arg(1)->Arg(1000);
BENCHMARK(BM_OnPacket_Classifying)->Arg(1)->Arg(1000)->Arg(10000);
BENCHMARK(BM_OnPacket_KeepAlive)->Arg(1)->Arg(1000)->Arg(10000);
BENCHMARK(BM_OnPacket_Http2Streams)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
