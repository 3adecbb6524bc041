#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/AddressText.h"
#include "platform/EventLoop.h"
#include "platform/File.h"
#include "platform/PacketCapture.h"
#include "util/Utf16.h"

namespace orvanta::platform {
namespace {

// The one right capturing needs, for a program that was given it as a file capability and runs
// as an ordinary user: kept in the permitted set, in the effective set only while a capture is
// being opened. Root is left as it is. False when the right is not held.
bool SetCaptureRightInEffect(bool on) {
  if (geteuid() == 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  constexpr std::uint32_t kRaw = 1u << CAP_NET_RAW;
  if ((data[0].permitted & kRaw) == 0) return false;
  data[0].effective = on ? data[0].effective | kRaw : data[0].effective & ~kRaw;
  return syscall(SYS_capset, &header, data) == 0;
}

// The capture right is this process's, in effect or ready to be put in effect (root has it in
// effect unless it was taken away).
bool CaptureRightHeld() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  constexpr std::uint32_t kRaw = 1u << CAP_NET_RAW;
  return ((data[0].effective | data[0].permitted) & kRaw) != 0;
}

// Puts the capture right in effect for its lifetime.
class CaptureRightInEffect {
 public:
  CaptureRightInEffect() : raised_(SetCaptureRightInEffect(true)) {}
  ~CaptureRightInEffect() {
    if (raised_) SetCaptureRightInEffect(false);
  }
  CaptureRightInEffect(const CaptureRightInEffect&) = delete;
  CaptureRightInEffect& operator=(const CaptureRightInEffect&) = delete;

 private:
  bool raised_;
};

// Larger than any IPv4 datagram plus its link header: a 65,535-byte datagram on loopback
// comes with a 14-byte Ethernet header, and a snapshot of 65,535 would cut it (and lose it).
constexpr int kSnapLength = 262144;
constexpr std::size_t kFileReadBuffer = 1 << 20;
constexpr int kLinkTypeRaw = 101;      // LINKTYPE_RAW as stored in files
constexpr int kLinkTypeIpv4 = 228;     // DLT_IPV4
constexpr int kLinkTypeIpv6 = 229;     // DLT_IPV6
constexpr int kLinkTypeCooked2 = 276;  // DLT_LINUX_SLL2

std::optional<LinkLayer> LinkLayerOf(int data_link) {
  switch (data_link) {
    case DLT_EN10MB:
      return LinkLayer::Ethernet;
    case DLT_NULL:
    case DLT_LOOP:
      return LinkLayer::BsdLoopback;
    case DLT_LINUX_SLL:
      return LinkLayer::LinuxCooked;
    case kLinkTypeCooked2:
      return LinkLayer::LinuxCooked2;
    case DLT_RAW:
    case kLinkTypeRaw:
    case kLinkTypeIpv4:
    case kLinkTypeIpv6:
      return LinkLayer::RawIp;
    default:
      return std::nullopt;
  }
}

std::string LinkLayerName(int data_link) {
  const char* name = pcap_datalink_val_to_name(data_link);
  return std::to_string(data_link) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

struct PcapCloser {
  void operator()(pcap_t* pcap) const { pcap_close(pcap); }
};
using PcapPointer = std::unique_ptr<pcap_t, PcapCloser>;

// The reading shared by live capture and files: one datagram (or piece) per call.
struct PcapReader {
  PcapPointer pcap;
  LinkLayer link = LinkLayer::Ethernet;
  DatagramSplitter splitter;
  timeval last_time{};
  std::uint64_t frames = 0;      // frames taken from libpcap, whole or in pieces
  std::uint64_t cut_frames = 0;  // of them, cut short by the capture's snap length
  // Set by the stop: frames captured at or after it are not handed out.
  bool stop_marked = false;
  bool past_stop = false;
  timeval stop_time{};

  ReadResult Read(std::span<std::uint8_t> buffer, std::size_t& count) {
    count = 0;
    if (buffer.size() < kMaxDatagram) return ReadResult::Error;
    if (splitter.HasMore()) {
      count = splitter.Next(buffer);
      return ReadResult::Datagram;
    }
    if (past_stop) return ReadResult::EndOfFile;
    for (;;) {
      pcap_pkthdr* header = nullptr;
      const u_char* data = nullptr;
      const int result = pcap_next_ex(pcap.get(), &header, &data);
      if (result == 1) {
        if (stop_marked && !timercmp(&header->ts, &stop_time, <)) {
          past_stop = true;  // the ring is in capture order: every later frame is later too
          return ReadResult::EndOfFile;
        }
        ++frames;
        if (header->caplen < header->len) ++cut_frames;
        // The frame stays valid until the next pcap_next_ex, after its last piece.
        if (!splitter.Begin(link, {data, header->caplen})) continue;
        // 0: a whole UDP datagram longer than the caller's room, dropped.
        count = splitter.Next(buffer);
        if (count == 0) continue;
        last_time = header->ts;
        return ReadResult::Datagram;
      }
      if (result == 0) return ReadResult::NothingPending;
      if (result == PCAP_ERROR_BREAK) return ReadResult::EndOfFile;
      return ReadResult::Error;
    }
  }
};

class PcapSocket final : public CaptureSocket {
 public:
  PcapSocket(PcapPointer pcap, LinkLayer link, int descriptor) : descriptor_(descriptor) {
    reader_.pcap = std::move(pcap);
    reader_.link = link;
    // The counters start here, after the kernel filter is in place: the frames that came
    // before it (on loopback, sent copies that libpcap skips) are not counted as unread.
    pcap_stats(reader_.pcap.get(), &start_);
  }
  ~PcapSocket() override { SelectNotifications(nullptr, 0); }

  ReadResult Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    const ReadResult result = reader_.Read(buffer, count);
    // Drained: wait for the descriptor again. After an error (the interface went away) the
    // descriptor may stay readable for good: the notifications end instead of spinning on it.
    if (result == ReadResult::NothingPending && window_ != nullptr && watch_) {
      watch_->SetEnabled(true);
    }
    return result;
  }

  bool SelectNotifications(WindowHandle window, std::uint32_t message) override {
    window_ = window;
    message_ = message;
    if (window == nullptr) {
      watch_.reset();
      return true;
    }
    if (!EventLoopAvailable()) return false;
    if (!watch_) watch_ = std::make_unique<ReadinessWatch>(descriptor_, &OnReadable, this);
    watch_->SetEnabled(true);
    return true;
  }

  bool WaitReadable(std::uint32_t timeout_ms) override {
    pollfd ready{descriptor_, POLLIN, 0};
    const int timeout = static_cast<int>(std::min<std::uint32_t>(timeout_ms, INT32_MAX));
    int result;
    do {
      result = poll(&ready, 1, timeout);
    } while (result < 0 && errno == EINTR);
    return result > 0 && (ready.revents & POLLIN) != 0;
  }

  // A block is handed over at the first timer tick after it has been the current one for a
  // whole read timeout, plus the time the reading takes.
  [[nodiscard]] std::uint32_t MaxHoldBackMs() const override { return 2 * kReadTimeoutMs + 10; }

  void MarkStop() override {
    if (reader_.stop_marked) return;
    gettimeofday(&reader_.stop_time, nullptr);
    stop_counted_ = pcap_stats(reader_.pcap.get(), &stop_) == 0;
    reader_.stop_marked = true;
  }

  [[nodiscard]] Ipv6FrameCounts Ipv6Frames() const override {
    return {reader_.splitter.Ipv6Frames(), reader_.splitter.Ipv6Dropped()};
  }

  // libpcap's counters are 32 bits wide: differences are taken modulo 2^32.
  bool Statistics(CaptureStatistics& out) override {
    pcap_stat counters{};
    if (stop_counted_) {
      counters = stop_;
    } else if (pcap_stats(reader_.pcap.get(), &counters) != 0) {
      return false;
    }
    const std::uint32_t received = counters.ps_recv - start_.ps_recv;  // drops included
    const std::uint32_t dropped = counters.ps_drop - start_.ps_drop;
    const auto taken = static_cast<std::uint32_t>(reader_.frames);
    // A frame in a block handed over before the counters started may be read after it; the
    // difference cannot go below zero.
    const std::uint32_t kept = received - dropped;
    out = {received, dropped, counters.ps_ifdrop - start_.ps_ifdrop,
           kept > taken && kept - taken < (1u << 31) ? kept - taken : 0u};
    return true;
  }

 private:
  // Readable: one message for the batch, no more until a Read finds nothing pending.
  static void OnReadable(void* context) {
    auto* self = static_cast<PcapSocket*>(context);
    if (self->watch_) self->watch_->SetEnabled(false);
    if (self->window_ != nullptr) {
      PostMessage(self->window_, self->message_, static_cast<WParam>(self->descriptor_),
                  static_cast<LParam>(kReadEvent));
    }
  }

  PcapReader reader_;
  pcap_stat start_{};
  pcap_stat stop_{};  // the counters at MarkStop, when stop_counted_
  bool stop_counted_ = false;
  int descriptor_;
  WindowHandle window_ = nullptr;
  std::uint32_t message_ = 0;
  std::unique_ptr<ReadinessWatch> watch_;
};

struct Interface {
  std::string name;  // empty when none holds the address
  bool loopback = false;
};

// A local address of either family, as the interface list holds it.
struct LocalAddress {
  int family = AF_INET;
  std::uint32_t ipv4 = 0;  // network byte order
  Ipv6Address ipv6{};

  [[nodiscard]] bool Matches(const sockaddr* address) const {
    if (address == nullptr || address->sa_family != family) return false;
    if (family == AF_INET) {
      sockaddr_in in{};
      std::memcpy(&in, address, sizeof in);
      return in.sin_addr.s_addr == ipv4;
    }
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    return std::memcmp(&in6.sin6_addr, ipv6.data(), ipv6.size()) == 0;
  }
  [[nodiscard]] std::string Text() const {
    return family == AF_INET ? FormatIPv4Address(ipv4) : FormatIPv6Address(ipv6);
  }
};

// The interface that holds the address.
Interface InterfaceHolding(const LocalAddress& address, CaptureError& error) {
  char errors[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* devices = nullptr;
  if (pcap_findalldevs(&devices, errors) != 0) {
    error = {CaptureError::Kind::Other, std::string("cannot list the interfaces: ") + errors};
    return {};
  }
  Interface found;
  for (pcap_if_t* device = devices; device != nullptr && found.name.empty();
       device = device->next) {
    for (pcap_addr_t* a = device->addresses; a != nullptr; a = a->next) {
      if (address.Matches(a->addr)) {
        found = {device->name, (device->flags & PCAP_IF_LOOPBACK) != 0};
        break;
      }
    }
  }
  pcap_freealldevs(devices);
  if (found.name.empty()) {
    error = {CaptureError::Kind::NoInterface, "no interface holds the address " + address.Text()};
  }
  return found;
}

// The kernel filter. It only saves work: frames without IP are dropped when read anyway.
// On loopback every datagram passes the capture twice, as sent and as received; libpcap drops
// the sent copy, but only after the kernel has put it into the ring, where it takes room and
// copying time. The filter keeps it out. libpcap's own pcap_setfilter cannot be used for that:
// it applies a new filter in user space to the blocks captured before it, and there it cannot
// tell the direction, so the first block's datagrams would all be dropped.
// IPv4, and IPv6 but for what an IPv6 link carries besides the traffic anybody downloads:
// ICMPv6 (neighbour discovery, router advertisements, and the multicast listener reports
// behind their hop-by-hop header) and multicast (multicast DNS, DHCPv6 requests), which no
// capture reads and which would show as IPv6 datagrams ignored at the end of every capture.
// Unicast UDP comes in: QUIC. ("icmp6" looks at the fixed header's next header only; ip6[40]
// is the next header of a hop-by-hop one.)
constexpr char kKernelFilter[] =
    "ip or (ip6 and not icmp6 and not ip6 multicast and not (ip6[6] == 0 and ip6[40] == 58))";
constexpr char kLoopbackKernelFilter[] =
    "(ip or (ip6 and not icmp6 and not ip6 multicast and not (ip6[6] == 0 and ip6[40] == 58))) "
    "and inbound";

void SetKernelFilter(pcap_t* pcap, bool loopback) {
  bpf_program program{};
  if (pcap_compile(pcap, &program, loopback ? kLoopbackKernelFilter : kKernelFilter, 1,
                   PCAP_NETMASK_UNKNOWN) != 0) {
    return;
  }
  if (loopback) {
    const sock_fprog code{static_cast<unsigned short>(program.bf_len),
                          reinterpret_cast<sock_filter*>(program.bf_insns)};
    setsockopt(pcap_fileno(pcap), SOL_SOCKET, SO_ATTACH_FILTER, &code, sizeof code);
  } else {
    pcap_setfilter(pcap, &program);
  }
  pcap_freecode(&program);
}

class PcapOpener final : public CaptureOpener {
 public:
  std::unique_ptr<CaptureSocket> Open(std::uint32_t local_address, std::int32_t buffer_bytes,
                                      CaptureError& error) override {
    LocalAddress address;
    address.ipv4 = local_address;
    return OpenOn(address, buffer_bytes, error);
  }

  bool HoldsCaptureRight() const override { return CaptureRightHeld(); }

  std::unique_ptr<CaptureSocket> OpenIpv6(const Ipv6Address& local_address,
                                          std::int32_t buffer_bytes, CaptureError& error) override {
    LocalAddress address;
    address.family = AF_INET6;
    address.ipv6 = local_address;
    return OpenOn(address, buffer_bytes, error);
  }

 private:
  static std::unique_ptr<CaptureSocket> OpenOn(const LocalAddress& address,
                                               std::int32_t buffer_bytes, CaptureError& error) {
    error = {};
    const Interface found = InterfaceHolding(address, error);
    if (found.name.empty()) return nullptr;
    const std::string& device = found.name;
    char errors[PCAP_ERRBUF_SIZE] = {};
    PcapPointer pcap(pcap_create(device.c_str(), errors));
    if (!pcap) {
      error = {CaptureError::Kind::Other, "cannot capture on " + device + ": " + errors};
      return nullptr;
    }
    pcap_set_snaplen(pcap.get(), kSnapLength);
    pcap_set_promisc(pcap.get(), 0);
    // Not immediate mode: that gives a ring of fixed slots of the largest frame, which holds a
    // few hundred frames; without it the kernel packs them into blocks. The timeout is the
    // kernel's: it hands over a partly filled block and wakes the descriptor, also in
    // non-blocking mode, so waiting for the descriptor needs no timer of our own (libpcap's
    // pcap_get_required_select_timeout asks for none on the kernels with a working block
    // timeout).
    pcap_set_timeout(pcap.get(), static_cast<int>(kReadTimeoutMs));
    pcap_set_buffer_size(pcap.get(), std::max(buffer_bytes, kDefaultRingBytes));
    int status;
    {
      const CaptureRightInEffect right;
      status = pcap_activate(pcap.get());
    }
    if (status < 0) {
      const bool denied = status == PCAP_ERROR_PERM_DENIED;
      error = {denied ? CaptureError::Kind::NoPermission : CaptureError::Kind::Other,
               "cannot capture on " + device + ": " + pcap_geterr(pcap.get())};
      return nullptr;
    }
    if (pcap_setnonblock(pcap.get(), 1, errors) != 0) {
      error = {CaptureError::Kind::Other, "cannot capture on " + device + ": " + errors};
      return nullptr;
    }
    const int data_link = pcap_datalink(pcap.get());
    const auto link = LinkLayerOf(data_link);
    if (!link) {
      error = {CaptureError::Kind::Unsupported,
               "the link type " + LinkLayerName(data_link) + " of " + device + " is not supported"};
      return nullptr;
    }
    SetKernelFilter(pcap.get(), found.loopback);
    const int descriptor = pcap_get_selectable_fd(pcap.get());
    if (descriptor < 0) {
      error = {CaptureError::Kind::Other, "cannot wait for packets on " + device};
      return nullptr;
    }
    return std::make_unique<PcapSocket>(std::move(pcap), *link, descriptor);
  }
};

}  // namespace

void LowerCaptureRight() {
  SetCaptureRightInEffect(false);
}

CaptureOpener& LiveCapture() {
  static const bool lowered = (LowerCaptureRight(), true);
  static PcapOpener opener;
  (void)lowered;
  return opener;
}

// ---- Capture files ----------------------------------------------------------------------------

struct CaptureFileReader::State {
  // The stream's buffer (declared first: it must outlive the stream, which the reader closes).
  // Given by us: glibc ignores the size of a buffer it is asked to allocate (setvbuf with no
  // buffer), and reads the capture file 4 KiB at a time.
  std::unique_ptr<char[]> read_buffer;
  PcapReader reader;
  std::FILE* file = nullptr;  // owned by the pcap handle once that is open
};

CaptureFileReader::CaptureFileReader() : state_(std::make_unique<State>()) {}
CaptureFileReader::~CaptureFileReader() = default;

bool CaptureFileReader::Open(std::u16string_view path, CaptureError& error) {
  error = {};
  state_ = std::make_unique<State>();
  const std::string native = util::ToUtf8(path);
  std::FILE* file = std::fopen(native.c_str(), "rb");
  if (file == nullptr) {
    error = {CaptureError::Kind::Other, "cannot open " + native + ": " + ErrorText(errno)};
    return false;
  }
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    error = {CaptureError::Kind::Other, "cannot open " + native + ": not a regular file"};
    return false;
  }
  file_size_ = static_cast<std::uint64_t>(info.st_size);
  // Large reads: the capture file is read straight through.
  state_->read_buffer = std::make_unique_for_overwrite<char[]>(kFileReadBuffer);
  std::setvbuf(file, state_->read_buffer.get(), _IOFBF, kFileReadBuffer);
  char errors[PCAP_ERRBUF_SIZE] = {};
  PcapPointer pcap(
      pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_MICRO, errors));
  if (!pcap) {
    std::fclose(file);
    error = {CaptureError::Kind::Malformed,
             native + " is not a readable pcap or pcapng file: " + errors};
    return false;
  }
  const int data_link = pcap_datalink(pcap.get());
  const auto link = LinkLayerOf(data_link);
  if (!link) {
    error = {CaptureError::Kind::Unsupported,
             native + ": the link type " + LinkLayerName(data_link) + " is not supported"};
    return false;
  }
  state_->file = file;
  state_->reader.pcap = std::move(pcap);
  state_->reader.link = *link;
  return true;
}

ReadResult CaptureFileReader::Read(std::span<std::uint8_t> buffer, std::size_t& count,
                                   std::uint32_t& timestamp_ms, CaptureError& error) {
  count = 0;
  if (!state_->reader.pcap) {
    error = {CaptureError::Kind::Other, "no capture file is open"};
    return ReadResult::Error;
  }
  const ReadResult result = state_->reader.Read(buffer, count);
  if (result == ReadResult::Datagram) {
    const timeval& t = state_->reader.last_time;
    timestamp_ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(t.tv_sec) * 1000u +
                                              static_cast<std::uint64_t>(t.tv_usec) / 1000u);
  } else if (result == ReadResult::Error) {
    error = {CaptureError::Kind::Malformed, pcap_geterr(state_->reader.pcap.get())};
  } else if (result == ReadResult::NothingPending) {
    return ReadResult::EndOfFile;  // a file has nothing to wait for
  }
  return result;
}

std::int64_t CaptureFileReader::LastTimestampUs() const {
  const timeval& t = state_->reader.last_time;
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + static_cast<std::int64_t>(t.tv_usec);
}

CutFrames CaptureFileReader::FramesCut() const {
  if (!state_->reader.pcap) return {};
  const int snap = pcap_snapshot(state_->reader.pcap.get());
  return {state_->reader.cut_frames, snap > 0 ? static_cast<std::uint32_t>(snap) : 0u};
}

Ipv6FrameCounts CaptureFileReader::Ipv6Frames() const {
  return {state_->reader.splitter.Ipv6Frames(), state_->reader.splitter.Ipv6Dropped()};
}

std::uint64_t CaptureFileReader::BytesConsumed() const {
  if (state_->file == nullptr) return 0;
  const off_t position = ftello(state_->file);
  return position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

// ---- Addresses --------------------------------------------------------------------------------

std::vector<std::uint32_t> LocalIpv4Addresses() {
  std::vector<std::uint32_t> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    sockaddr_in in{};
    std::memcpy(&in, entry->ifa_addr, sizeof in);
    addresses.push_back(in.sin_addr.s_addr);
  }
  freeifaddrs(list);
  return addresses;
}

std::vector<Ipv6Address> LocalIpv6Addresses() {
  std::vector<Ipv6Address> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    sockaddr_in6 in6{};
    std::memcpy(&in6, entry->ifa_addr, sizeof in6);
    Ipv6Address address{};
    std::memcpy(address.data(), &in6.sin6_addr, address.size());
    addresses.push_back(address);
  }
  freeifaddrs(list);
  return addresses;
}

}  // namespace orvanta::platform
