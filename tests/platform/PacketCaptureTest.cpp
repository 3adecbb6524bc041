#include "platform/PacketCapture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/AddressText.h"
#include "platform/EventLoop.h"
#include "platform/Window.h"
#include "tests/support/PcapWriter.h"
#include "tests/support/TempDir.h"

namespace orvanta::platform {
namespace {

using test::ByteString;
using test::CaptureFile;
using test::Datagram;
using test::Link;
using test::TempDir;

// The bytes of a stream from its captured segments, keyed by sequence number, from `first`
// on (a retransmission keeps one copy).
ByteString InOrder(const std::map<std::uint32_t, ByteString>& by_sequence, std::uint32_t first) {
  ByteString stream;
  for (const auto& [seq, bytes] : by_sequence) {
    // A segment is taken only when its offset from first equals the bytes collected so far. With
    // first 1000 and ten bytes at 1000, the next must start at 1010; one at 1005 is skipped, and a
    // gap leaves out all that follows it, so the comparison with the sent bytes fails.
    if (seq - first == stream.size()) stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  return stream;
}

int TcpSocket() {
  return ::socket(AF_INET, SOCK_STREAM, 0);
}

struct ReadBack {
  std::vector<ByteString> datagrams;
  std::vector<std::uint32_t> times;
  // Stays Error when Open fails, since Read is then never called.
  ReadResult last = ReadResult::Error;
  CaptureError error;
  Ipv6FrameCounts ipv6;
};

// Every datagram of the file, read into a buffer of `room` bytes.
ReadBack ReadWhole(const std::filesystem::path& path, std::size_t room = kMaxDatagram + 2) {
  ReadBack r;
  CaptureFileReader reader;
  if (!reader.Open(util::FromUtf8(path.string()), r.error)) return r;
  std::vector<std::uint8_t> buffer(room);
  for (;;) {
    std::size_t count = 0;
    std::uint32_t time = 0;
    r.last = reader.Read(buffer, count, time, r.error);
    if (r.last != ReadResult::Datagram) break;
    r.datagrams.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(count));
    r.times.push_back(time);
  }
  EXPECT_EQ(reader.BytesConsumed(), reader.FileSize());
  r.ipv6 = reader.Ipv6Frames();
  return r;
}

// A long UDP datagram (QUIC over loopback, or datagrams joined by offload) comes whole into a
// buffer with the room, and is passed over by a reader whose buffer holds TCP pieces only.
TEST(CaptureFileReader, HandsLongUdpWholeWhenTheBufferHoldsIt) {
  const ByteString before = Datagram().Seq(1).Payload(ByteString(100, 1)).Build();
  const ByteString udp = Datagram().Udp().Payload(test::PatternBytes(30000)).Build();
  const ByteString udp6 = Datagram().Udp().Ipv6().Payload(test::PatternBytes(20000)).Build();
  const ByteString after = Datagram().Seq(101).Payload(ByteString(100, 2)).Build();
  TempDir dir;
  CaptureFile file(Link::Ethernet);
  for (const ByteString* d : {&before, &udp, &udp6, &after}) file.AddDatagram(*d, 1'000'000);
  const auto path = dir.Path() / "in.pcap";
  file.WritePcap(path);

  const ReadBack whole = ReadWhole(path, kMaxUdpDatagram);
  EXPECT_EQ(whole.last, ReadResult::EndOfFile) << whole.error.Text;
  EXPECT_EQ(whole.datagrams, (std::vector<ByteString>{before, udp, udp6, after}));
  const ReadBack pieces_only = ReadWhole(path);
  EXPECT_EQ(pieces_only.last, ReadResult::EndOfFile) << pieces_only.error.Text;
  EXPECT_EQ(pieces_only.datagrams, (std::vector<ByteString>{before, after}));
}

TEST(CaptureFileReader, ReadsPcapAndPcapngOfEveryLinkLayerInFileOrder) {
  const ByteString a = Datagram().Seq(1).Payload(ByteString(100, 1)).Build();
  const ByteString b = Datagram().Seq(2).Protocol(17).Payload(ByteString(9, 2)).Build();
  // A piece holds at most 4,095 bytes, so 4,055 bytes of payload after 40 of headers. Two pieces
  // carry 8,110, and 9,000 bytes need a third.
  const ByteString big = Datagram().Seq(3).Payload(test::PatternBytes(9000)).Build();
  const ByteString a6 = Datagram().Ipv6().Seq(4).Payload(ByteString(100, 4)).Build();
  // Here the headers take 76 bytes: 40 of IPv6, 16 of the extension and 20 of TCP. That leaves
  // 4,019 per piece, and again three pieces are needed.
  const ByteString big6 =
      Datagram().Extension(test::kDestOptions, 16).Seq(5).Payload(test::PatternBytes(9000)).Build();
  // A payload length of zero marks an IPv6 jumbogram, which the reader counts as dropped instead
  // of returning.
  const ByteString jumbo6 = Datagram().Ipv6().PayloadLengthField(0).Payload("x").Build();
  struct Case {
    const char* name;
    Link link;
    bool pcapng;
  };
  const Case kCases[] = {
      {"pcap_ethernet", Link::Ethernet, false}, {"pcapng_ethernet", Link::Ethernet, true},
      {"pcap_null", Link::Null, false},         {"pcap_raw", Link::Raw, false},
      {"pcapng_cooked", Link::Cooked, true},    {"pcap_cooked2", Link::Cooked2, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CaptureFile file(c.link);
    file.AddDatagram(a, 1'700'000'000'123'456ull);
    file.Add(test::EthernetFrame(a, 0x0806), 1'700'000'000'200'000ull);  // not IPv4 anywhere
    // The odd 999 microseconds test truncation: 1'700'000'001'000'999 must come back as
    // 1'700'000'001'000 milliseconds, not rounded up.
    file.AddDatagram(b, 1'700'000'001'000'999ull);
    file.AddDatagram(big, 1'700'000'002'000'000ull);
    file.AddDatagram(a6, 1'700'000'003'000'000ull);
    file.AddDatagram(big6, 1'700'000'004'000'000ull);
    file.AddDatagram(jumbo6, 1'700'000'005'000'000ull);
    const auto path = dir.Path() / "in.cap";
    c.pcapng ? file.WritePcapng(path) : file.WritePcap(path);

    const ReadBack r = ReadWhole(path);
    EXPECT_EQ(r.last, ReadResult::EndOfFile) << r.error.Text;
    // The 9000-byte segments come in three pieces each; the jumbogram is dropped.
    ASSERT_EQ(r.datagrams.size(), 2u + 3u + 1u + 3u);
    EXPECT_EQ(r.datagrams[0], a);
    EXPECT_EQ(r.datagrams[1], b);
    // The reader's times are the low 32 bits of the milliseconds, so 1'700'000'000'123 appears as
    // 3,487,918,203.
    const auto ms = [](std::uint64_t millis) { return static_cast<std::uint32_t>(millis); };
    EXPECT_EQ(r.times[0], ms(1'700'000'000'123ull));
    EXPECT_EQ(r.times[1], ms(1'700'000'001'000ull));
    // Index 4 is the last piece of the split frame; it carries the time of the whole frame.
    EXPECT_EQ(r.times[4], ms(1'700'000'002'000ull));
    std::size_t payload = 0;
    // Without the 40 header bytes that each piece repeats, the sizes must add up to the length of
    // the original payload.
    for (std::size_t i = 2; i < 5; ++i) payload += r.datagrams[i].size() - 40;
    EXPECT_EQ(payload, 9000u);
    EXPECT_EQ(r.datagrams[5], a6);
    payload = 0;
    for (std::size_t i = 6; i < 9; ++i) payload += r.datagrams[i].size() - 76;
    EXPECT_EQ(payload, 9000u);
    // Counted by frame and not by piece: a6, big6 and the jumbogram make three.
    EXPECT_EQ(r.ipv6.Frames, 3u);
    EXPECT_EQ(r.ipv6.Dropped, 1u);
  }
}

TEST(CaptureFileReader, BadFilesFailWithTheirCause) {
  TempDir dir;
  const ByteString a = Datagram().Payload(ByteString(100, 1)).Build();
  CaptureFile good;
  good.AddDatagram(a, 1000).AddDatagram(a, 2000);
  const ByteString whole = good.Pcap();
  // Two records give 24 + 2 * (16 + 154) = 364 bytes. Dropping 30 leaves the second record with
  // 124 of its 154 data bytes.
  test::WriteAll(dir.Path() / "cut_in_record.pcap", ByteString(whole.begin(), whole.end() - 30));
  // The first record ends at byte 194, so only 7 of the 16 bytes of the second record header
  // remain.
  test::WriteAll(dir.Path() / "cut_in_header.pcap",
                 ByteString(whole.begin(), whole.begin() + 24 + 16 + 154 + 7));
  test::WriteAll(dir.Path() / "garbage.pcap", test::TextBytes("this is not a capture file\n"));
  test::WriteAll(dir.Path() / "empty.pcap", {});
  // The link type stands in the file header, so the file is refused at Open and not at its first
  // record.
  CaptureFile wifi(Link::Ieee80211);
  wifi.Add(a, 1000);
  wifi.WritePcap(dir.Path() / "wifi.pcap");
  std::filesystem::create_directory(dir.Path() / "folder.pcap");

  struct Case {
    const char* name;
    const char* file;
    bool opens;
    std::size_t datagrams;
    CaptureError::Kind kind;
  };
  const Case kCases[] = {
      {"truncated_record", "cut_in_record.pcap", true, 1, CaptureError::Kind::Malformed},
      {"truncated_record_header", "cut_in_header.pcap", true, 1, CaptureError::Kind::Malformed},
      {"garbage", "garbage.pcap", false, 0, CaptureError::Kind::Malformed},
      {"empty", "empty.pcap", false, 0, CaptureError::Kind::Malformed},
      {"unknown_link_type", "wifi.pcap", false, 0, CaptureError::Kind::Unsupported},
      {"missing", "missing.pcap", false, 0, CaptureError::Kind::Other},
      {"folder", "folder.pcap", false, 0, CaptureError::Kind::Other},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ReadBack r = ReadWhole(dir.Path() / c.file);
    EXPECT_EQ(r.datagrams.size(), c.datagrams);
    EXPECT_EQ(r.error.What, c.kind);
    EXPECT_FALSE(r.error.Text.empty());
    // Checked only for files that open; for the others last still holds its initial value.
    if (c.opens) {
      EXPECT_EQ(r.last, ReadResult::Error);
    }
  }
}

TEST(LocalIpv4Addresses, IncludesLoopback) {
  const auto addresses = LocalIpv4Addresses();
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), htonl(INADDR_LOOPBACK)), addresses.end());
}

TEST(LocalIpv6Addresses, IncludesLoopbackWhenTheSystemHasIt) {
  const auto v4 = LocalIpv4Addresses();
  const auto addresses = LocalIpv6Addresses();
  const Ipv6Address loopback = *ParseIPv6Address("::1");
  // A system without IPv6 on loopback (disabled by the kernel) has no ::1 to list.
  if (access("/proc/net/if_inet6", R_OK) != 0) GTEST_SKIP() << "no IPv6 on this system";
  std::ifstream list("/proc/net/if_inet6");
  const std::string text((std::istreambuf_iterator<char>(list)), {});
  // The kernel lists each address as 32 hex digits without colons, so ::1 is 31 zeros and a one.
  if (text.find("00000000000000000000000000000001") == std::string::npos)
    GTEST_SKIP() << "loopback holds no ::1";
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), loopback), addresses.end());
  EXPECT_FALSE(v4.empty());
}

TEST(LiveCapture, AnIpv6AddressNoInterfaceHoldsIsRefused) {
  CaptureError error;
  const Ipv6Address address = *ParseIPv6Address("2001:db8::77");  // documentation only
  // No root check here: the address has to be refused even when the process may not capture.
  EXPECT_EQ(LiveCapture().OpenIpv6(address, 65536, error), nullptr);
  EXPECT_EQ(error.What, CaptureError::Kind::NoInterface);
  EXPECT_NE(error.Text.find("2001:db8::77"), std::string::npos);
}

TEST(LiveCapture, AnAddressNoInterfaceHoldsIsRefused) {
  CaptureError error;
  const std::uint32_t address = ParseIPv4Address("203.0.113.77");  // never a local address
  EXPECT_EQ(LiveCapture().Open(address, 65536, error), nullptr);
  EXPECT_EQ(error.What, CaptureError::Kind::NoInterface);
  EXPECT_NE(error.Text.find("203.0.113.77"), std::string::npos);
}

// Receives the capture notifications and reads the datagrams waiting at each message, as
// the notifications ask.
class NotifiedWindow : public WindowBase {
 public:
  MessageResult WindowProc(std::uint32_t message, WParam wparam, LParam lparam) override {
    if (message == kWmUser + 51 && socket != nullptr) {
      ++notifications;
      EXPECT_EQ(lparam & 0xFFFF, static_cast<LParam>(kReadEvent));
      std::vector<std::uint8_t> buffer(room);
      std::size_t count = 0;
      while (socket->Read(buffer, count) == ReadResult::Datagram) {
        datagrams.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(count));
      }
    }
    return WindowBase::WindowProc(message, wparam, lparam);
  }
  CaptureSocket* socket = nullptr;
  std::size_t room = kMaxDatagram + 2;  // the reader's buffer
  int notifications = 0;
  std::vector<ByteString> datagrams;
};

TEST(LiveCapture, LoopbackTcpArrivesWholeInPiecesAndInBatches) {
  if (geteuid() != 0) GTEST_SKIP() << "live capture needs root (CAP_NET_RAW)";
  EventLoop loop;
  NotifiedWindow window;
  window.SetClassName(u"LiveCaptureTestClass");
  window.RegisterWindowClass();
  ASSERT_NE(CreateHiddenWindow(u"LiveCaptureTestClass", &window), nullptr);

  CaptureError error;
  auto socket = LiveCapture().Open(htonl(INADDR_LOOPBACK), 4 << 20, error);
  ASSERT_NE(socket, nullptr) << error.Text;
  window.socket = socket.get();
  // Done before any connection exists, so that the capture holds the SYN from which the stream's
  // first sequence number is taken.
  ASSERT_TRUE(socket->SelectNotifications(window.Handle, kWmUser + 51));

  // A TCP connection on loopback carrying 300,000 bytes in large writes: the kernel hands
  // over segments of up to 64 KiB, which must arrive split but complete.
  const int listener = TcpSocket();
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  // Bound with port 0, so the kernel picks a free port and getsockname tells which.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  const ByteString sent = test::PatternBytes(300000);
  // A thread of its own, because this one blocks in accept and read. Serving both ends from one
  // thread could stall once the socket buffers are full.
  std::thread sender([&] {
    const int client = TcpSocket();
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      for (std::size_t done = 0; done < sent.size();) {
        const ssize_t n = write(client, sent.data() + done, sent.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
    close(client);
  });
  const int server = accept(listener, nullptr, nullptr);
  std::vector<std::uint8_t> received;
  std::array<std::uint8_t, 65536> chunk{};
  // Ends when the client closes its side. The loop has not run yet, so the captured transfer has
  // to wait in the socket until ProcessPending below.
  for (ssize_t n; (n = read(server, chunk.data(), chunk.size())) > 0;) {
    received.insert(received.end(), chunk.begin(), chunk.begin() + n);
  }
  sender.join();
  close(server);
  close(listener);
  ASSERT_EQ(received.size(), sent.size());

  // Collect the client-to-server payload by sequence number until it is complete (or the
  // capture has gone quiet for a while).
  std::map<std::uint32_t, ByteString> by_sequence;
  std::uint32_t first_sequence = 0;
  bool have_syn = false;
  // A retransmitted segment with the same sequence number overwrites its entry and is not counted
  // twice.
  auto payload_bytes = [&] {
    std::size_t total = 0;
    for (auto& [seq, bytes] : by_sequence) total += bytes.size();
    return total;
  };
  // Gives up after 200 empty turns in a row of 10 ms each, about two seconds of silence; each
  // arrival starts the count anew.
  for (int idle = 0; idle < 200 && payload_bytes() < sent.size();) {
    const std::size_t before = window.datagrams.size();
    loop.ProcessPending();
    for (std::size_t i = before; i < window.datagrams.size(); ++i) {
      const ByteString& d = window.datagrams[i];
      ASSERT_LE(d.size(), kMaxDatagram);
      // Offsets assume an IPv4 header of 20 bytes: byte 9 is the protocol, 6 for TCP, and bytes 22
      // and 23 are the destination port. Matching the destination keeps only the client's
      // direction.
      if (d.size() < 40 || d[9] != 6 || test::GetBE16(d, 22) != port) continue;
      // The high half of byte 32 is the TCP header length in 32-bit words: 0x80 gives 8 * 4 = 32,
      // so the payload starts at byte 52.
      const std::size_t headers = 20 + (d[32] >> 4) * 4u;
      const std::uint32_t seq = test::GetBE32(d, 24);
      if ((d[33] & test::kSyn) != 0) {
        // The SYN uses up one sequence number, so the first data byte has the next one.
        first_sequence = seq + 1;
        have_syn = true;
      }
      // Bare acknowledgements carry no payload and would add empty entries.
      if (d.size() > headers)
        by_sequence[seq] = ByteString(d.begin() + static_cast<long>(headers), d.end());
    }
    idle = window.datagrams.size() == before ? idle + 1 : 0;
    if (window.datagrams.size() == before) usleep(10000);
  }
  ASSERT_TRUE(have_syn);
  EXPECT_EQ(InOrder(by_sequence, first_sequence), sent);
  // Loopback segments are far above 4,095 bytes: full-size pieces show they were split.
  EXPECT_GT(std::count_if(window.datagrams.begin(), window.datagrams.end(),
                          [](const ByteString& d) { return d.size() == kMaxDatagram; }),
            0);
  // One notification for a batch: far fewer than the datagrams.
  EXPECT_LT(static_cast<std::size_t>(window.notifications), window.datagrams.size() / 4);
  socket->SelectNotifications(nullptr, 0);
}

// On the interface of ::1 the capture takes both families; an IPv6 transfer arrives whole, in
// pieces of at most 4,095 bytes with their payload length set.
TEST(LiveCapture, LoopbackIpv6TcpArrivesWholeBesideIpv4) {
  if (geteuid() != 0) GTEST_SKIP() << "live capture needs root (CAP_NET_RAW)";
  const Ipv6Address loopback = *ParseIPv6Address("::1");
  const auto local = LocalIpv6Addresses();
  if (std::find(local.begin(), local.end(), loopback) == local.end())
    GTEST_SKIP() << "loopback holds no ::1";
  EventLoop loop;
  NotifiedWindow window;
  window.SetClassName(u"LiveCaptureTestClass6");
  window.room = kMaxUdpDatagram;
  window.RegisterWindowClass();
  ASSERT_NE(CreateHiddenWindow(u"LiveCaptureTestClass6", &window), nullptr);
  CaptureError error;
  auto socket = LiveCapture().OpenIpv6(loopback, 4 << 20, error);
  ASSERT_NE(socket, nullptr) << error.Text;
  window.socket = socket.get();
  ASSERT_TRUE(socket->SelectNotifications(window.Handle, kWmUser + 51));

  const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin6_port);
  // An IPv6 link's own traffic first (an echo request): the kernel keeps it from the capture,
  // which reads none of it. Were it let through, it would come before the download's end.
  // Unicast UDP comes in (QUIC), a long datagram whole.
  const int icmp = ::socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
  ASSERT_GE(icmp, 0);
  const std::uint8_t echo[8] = {128, 0, 0, 0, 0x12, 0x34, 0, 1};
  sockaddr_in6 peer = address;
  peer.sin6_port = 0;
  EXPECT_EQ(sendto(icmp, echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer),
            static_cast<ssize_t>(sizeof echo));
  close(icmp);
  const int udp6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
  peer.sin6_port = htons(9);
  const ByteString long_udp = test::PatternBytes(20000);
  EXPECT_EQ(sendto(udp6, "x", 1, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 1);
  EXPECT_EQ(sendto(udp6, long_udp.data(), long_udp.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                   sizeof peer),
            static_cast<ssize_t>(long_udp.size()));
  close(udp6);
  const ByteString sent = test::PatternBytes(200000);
  std::thread sender([&] {
    const int client = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      for (std::size_t done = 0; done < sent.size();) {
        const ssize_t n = write(client, sent.data() + done, sent.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
    close(client);
  });
  const int server = accept(listener, nullptr, nullptr);
  std::array<std::uint8_t, 65536> chunk{};
  std::size_t received = 0;
  for (ssize_t n; (n = read(server, chunk.data(), chunk.size())) > 0;) received += n;
  sender.join();
  close(server);
  close(listener);
  ASSERT_EQ(received, sent.size());
  // An IPv4 datagram on the same interface is taken too.
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.sin_port = htons(9);
  sendto(udp, "x", 1, 0, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  close(udp);

  std::map<std::uint32_t, ByteString> by_sequence;
  std::uint32_t first_sequence = 0;
  bool have_syn = false, have_ipv4 = false;
  std::vector<ByteString> udp6_payloads;
  auto payload_bytes = [&] {
    std::size_t total = 0;
    for (auto& [seq, bytes] : by_sequence) total += bytes.size();
    return total;
  };
  for (int idle = 0; idle < 200 && (payload_bytes() < sent.size() || !have_ipv4);) {
    const std::size_t before = window.datagrams.size();
    loop.ProcessPending();
    for (std::size_t i = before; i < window.datagrams.size(); ++i) {
      const ByteString& d = window.datagrams[i];
      if (!d.empty() && (d[0] >> 4) == 4) have_ipv4 = true;
      if (d.size() >= 48 && (d[0] >> 4) == 6 && d[6] == 17 && test::GetBE16(d, 42) == 9) {
        udp6_payloads.emplace_back(d.begin() + 48, d.end());
        continue;
      }
      ASSERT_LE(d.size(), kMaxDatagram);
      if (d.size() >= 40 && (d[0] >> 4) == 6) {
        EXPECT_NE(d[6], 58) << "an ICMPv6 datagram reached the capture";
      }
      // Loopback IPv6 TCP carries no extension headers: TCP at 40.
      if (d.size() < 60 || (d[0] >> 4) != 6 || d[6] != 6 || test::GetBE16(d, 42) != port) continue;
      EXPECT_EQ(test::GetBE16(d, 4), d.size() - 40);
      const std::size_t headers = 40 + (d[52] >> 4) * 4u;
      const std::uint32_t seq = test::GetBE32(d, 44);
      if ((d[53] & test::kSyn) != 0) {
        first_sequence = seq + 1;
        have_syn = true;
      }
      if (d.size() > headers)
        by_sequence[seq] = ByteString(d.begin() + static_cast<long>(headers), d.end());
    }
    idle = window.datagrams.size() == before ? idle + 1 : 0;
    if (window.datagrams.size() == before) usleep(10000);
  }
  ASSERT_TRUE(have_syn);
  EXPECT_TRUE(have_ipv4);
  EXPECT_EQ(InOrder(by_sequence, first_sequence), sent);
  EXPECT_EQ(udp6_payloads, (std::vector<ByteString>{{'x'}, long_udp}));
  EXPECT_GT(socket->Ipv6Frames().Frames, 0u);
  socket->SelectNotifications(nullptr, 0);
}

// The sizes of the socket mappings of this process (the capture rings), by address.
std::map<std::string, std::uint64_t> SocketMappings() {
  std::map<std::string, std::uint64_t> found;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // A mapped packet socket is listed as socket:[inode]; other mappings are passed over.
    if (line.find("socket:[") == std::string::npos) continue;
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    // A line beginning 7f0000000000-7f0000400000 gives 0x400000, which is 4,194,304 bytes.
    const std::uint64_t from = std::stoull(line.substr(0, dash), nullptr, 16);
    const std::uint64_t to = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
    found[line.substr(0, dash)] = to - from;
  }
  return found;
}

TEST(LiveCapture, TheRingIsTheDefaultSizeOrTheLargerOneAskedFor) {
  if (geteuid() != 0) GTEST_SKIP() << "live capture needs root (CAP_NET_RAW)";
  struct Case {
    const char* name;
    std::int32_t asked;
    std::uint64_t ring;
  };
  constexpr std::int32_t kMiB = 1 << 20;
  // The expected ring is the larger of the request and the default: 64 KiB is raised to the
  // default, while 8 MiB above it is granted in full.
  const Case kCases[] = {
      {"the_64_kb_setting", 64 * 1024, kDefaultRingBytes},
      {"the_largest_setting", 16384 * 1024, std::max(kDefaultRingBytes, 16 * kMiB)},
      {"above_the_default", kDefaultRingBytes + 8 * kMiB,
       static_cast<std::uint64_t>(kDefaultRingBytes + 8 * kMiB)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Sockets that were mapped already are told apart by start address, so only the ring of this
    // capture counts as added. The socket is released at the end of each pass.
    const auto before = SocketMappings();
    CaptureError error;
    auto socket = LiveCapture().Open(htonl(INADDR_LOOPBACK), c.asked, error);
    ASSERT_NE(socket, nullptr) << error.Text;
    std::vector<std::uint64_t> added;
    for (const auto& [address, size] : SocketMappings()) {
      if (before.count(address) == 0) added.push_back(size);
    }
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], c.ring);
  }
}

// What a capture on a loopback of its own saw of one small UDP datagram.
struct Trickle {
  std::string failure;  // empty when the namespace and the capture could be set up
  // The starting values of both flags are the ones the test rejects, so a step that never ran
  // cannot pass.
  bool readable_before = true;
  bool readable_after = false;
  std::chrono::milliseconds delay{};
  int copies = 0;  // datagrams carrying the sent payload
  int datagrams = 0;
  bool counters = false;
  CaptureStatistics statistics;
  CaptureStatistics left;   // after three more datagrams that were not read
  int after_stop_read = 0;  // datagrams read after MarkStop
  ReadResult after_stop_end = ReadResult::NothingPending;
  CaptureStatistics at_stop;  // after those were read and two more were sent
  std::uint32_t hold_back_ms = 0;
};

// Runs on a thread of its own, which moves into a new network namespace (only that thread):
// its loopback carries nothing but what the test sends.
void CaptureATrickle(Trickle& t) {
  // Must come before any socket is made, since a socket belongs to the namespace in which it was
  // created.
  if (unshare(CLONE_NEWNET) != 0) {
    t.failure = "unshare(CLONE_NEWNET): " + std::string(std::strerror(errno));
    return;
  }
  const int control = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  // The loopback of a new namespace starts down. Its flags are read first so that only IFF_UP is
  // added.
  if (ioctl(control, SIOCGIFFLAGS, &request) != 0) t.failure = "SIOCGIFFLAGS lo failed";
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (t.failure.empty() && ioctl(control, SIOCSIFFLAGS, &request) != 0) {
    t.failure = "cannot bring lo up";
  }
  close(control);
  if (!t.failure.empty()) return;
  CaptureError error;
  auto socket = LiveCapture().Open(htonl(INADDR_LOOPBACK), 64 * 1024, error);
  if (!socket) {
    t.failure = "cannot capture in the namespace: " + error.Text;
    return;
  }
  t.hold_back_ms = socket->MaxHoldBackMs();
  // Nothing has been sent, so this should run into its time limit and return false.
  t.readable_before = socket->WaitReadable(t.hold_back_ms);

  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(9);
  const std::array<std::uint8_t, 100> payload = [] {
    std::array<std::uint8_t, 100> p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(0xA0 + i);
    return p;
  }();
  // Taken before the send, so the measured delay covers the whole way from sendto to readable.
  const auto sent_at = std::chrono::steady_clock::now();
  sendto(sender, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(sender);
  // The datagram arrives in a block of its own, which the kernel hands over in time.
  t.readable_after = socket->WaitReadable(t.hold_back_ms);
  t.delay = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  sent_at);
  // Whatever else comes within twice the hold-back (the port-unreachable reply; a second
  // copy of the datagram, if the sent one were let through).
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * t.hold_back_ms);
  std::array<std::uint8_t, kMaxDatagram> buffer{};
  do {
    std::size_t count = 0;
    while (socket->Read(buffer, count) == ReadResult::Datagram) {
      ++t.datagrams;
      const ByteString d(buffer.begin(), buffer.begin() + static_cast<long>(count));
      // The 28 bytes are 20 of IPv4 and 8 of UDP, so a copy is 128 bytes long with protocol 17.
      // The port-unreachable reply is ICMP: it adds to datagrams but not to copies.
      if (d.size() == 28 + payload.size() && d[9] == 17 &&
          std::equal(payload.begin(), payload.end(), d.begin() + 28)) {
        ++t.copies;
      }
    }
    socket->WaitReadable(5);
  } while (std::chrono::steady_clock::now() < until);
  t.counters = socket->Statistics(t.statistics);

  // Three more to a bound port (no reply), left in the ring: counted as unread.
  const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof bound;
  if (bind(receiver, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      getsockname(receiver, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    t.failure = "cannot bind a UDP socket";
  }
  const int again = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The receiver never reads; its open port alone keeps the kernel from answering with further
  // datagrams.
  for (int i = 0; i < 3; ++i) {
    sendto(again, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&bound),
           sizeof bound);
  }
  // Gives the kernel time to hand the three over before the counters are read.
  socket->WaitReadable(t.hold_back_ms);
  socket->Statistics(t.left);

  // The stop: what came before it is still handed out, what comes after it is not, and the
  // counters stay those of the stop.
  socket->MarkStop();
  // Sent after the mark: the three datagrams before it must still be read, these two must not
  // appear.
  for (int i = 0; i < 2; ++i) {
    sendto(again, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&bound),
           sizeof bound);
  }
  close(again);
  const auto drain_until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * t.hold_back_ms);
  ReadResult last = ReadResult::NothingPending;
  // EndOfFile ends the loop; the time limit turns a missing one into a failed check instead of a
  // hang.
  while (last != ReadResult::EndOfFile && std::chrono::steady_clock::now() < drain_until) {
    std::size_t count = 0;
    last = socket->Read(buffer, count);
    if (last == ReadResult::Datagram) ++t.after_stop_read;
    if (last == ReadResult::NothingPending) socket->WaitReadable(5);
  }
  t.after_stop_end = last;
  // Taken after the drain, when Unread should have fallen to 0 while Received keeps its value from
  // the stop.
  socket->Statistics(t.at_stop);
  close(receiver);
}

TEST(LiveCapture, ASingleDatagramIsHandedOverOnceWithinTheHoldBack) {
  if (geteuid() != 0) GTEST_SKIP() << "live capture and network namespaces need root";
  Trickle t;
  // Joined at once, so the results are read only after the thread has ended and no lock is needed.
  std::thread([&t] { CaptureATrickle(t); }).join();
  ASSERT_TRUE(t.failure.empty()) << t.failure;
  EXPECT_FALSE(t.readable_before);  // a quiet loopback has nothing to hand over
  EXPECT_TRUE(t.readable_after);
  EXPECT_LE(t.delay.count(), static_cast<std::int64_t>(t.hold_back_ms));
  // Once: the sent copy of a loopback datagram stays out of the ring.
  EXPECT_EQ(t.copies, 1);
  ASSERT_TRUE(t.counters);
  // Both counts include the port-unreachable reply, so the test compares them with each other and
  // not with a fixed number.
  EXPECT_EQ(t.statistics.Received, static_cast<std::uint64_t>(t.datagrams));
  EXPECT_EQ(t.statistics.Dropped, 0u);
  EXPECT_EQ(t.statistics.Unread, 0u);
  EXPECT_EQ(t.left.Received, t.statistics.Received + 3);
  EXPECT_EQ(t.left.Unread, 3u);
  EXPECT_EQ(t.after_stop_read, 3);
  EXPECT_EQ(t.after_stop_end, ReadResult::EndOfFile);
  // The two datagrams sent after the mark are not counted.
  EXPECT_EQ(t.at_stop.Received, t.left.Received);
  EXPECT_EQ(t.at_stop.Unread, 0u);
}

}  // namespace
}  // namespace orvanta::platform
