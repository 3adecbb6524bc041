#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
// The kernel ring holds frames in slots of the largest frame (about 64 KiB with receive
// offload or on loopback), not packed by size as a socket buffer: a ring of the 64 KB buffer
// default would hold no frame at all. Smaller requests get this size, libpcap's own default.
constexpr std::int32_t kMinimumBufferBytes = 2 * 1024 * 1024;
constexpr std::size_t kFileReadBuffer = 1 << 20;
constexpr int kLinkTypeRaw = 101;      // LINKTYPE_RAW as stored in files
constexpr int kLinkTypeIpv4 = 228;     // DLT_IPV4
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
      return LinkLayer::RawIpv4;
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

  ReadResult Read(std::span<std::uint8_t> buffer, std::size_t& count) {
    count = 0;
    if (buffer.size() < kMaxDatagram) return ReadResult::Error;
    if (splitter.HasMore()) {
      count = splitter.Next(buffer);
      return ReadResult::Datagram;
    }
    for (;;) {
      pcap_pkthdr* header = nullptr;
      const u_char* data = nullptr;
      const int result = pcap_next_ex(pcap.get(), &header, &data);
      if (result == 1) {
        // The frame stays valid until the next pcap_next_ex, after its last piece.
        if (!splitter.Begin(link, {data, header->caplen})) continue;
        last_time = header->ts;
        count = splitter.Next(buffer);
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
  }
  ~PcapSocket() override { SelectNotifications(nullptr, 0); }

  ReadResult Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    notification_queued_ = false;
    const ReadResult result = reader_.Read(buffer, count);
    if (window_ != nullptr) {
      if (result == ReadResult::Datagram) {
        Notify();  // more may be waiting: one more message, read by the next handler call
      } else if (watch_) {
        watch_->SetEnabled(true);  // drained: wait for the descriptor again
      }
    }
    return result;
  }

  bool SelectNotifications(WindowHandle window, std::uint32_t message) override {
    window_ = window;
    message_ = message;
    notification_queued_ = false;
    if (window == nullptr) {
      watch_.reset();
      return true;
    }
    if (!EventLoopAvailable()) return false;
    if (!watch_) watch_ = std::make_unique<ReadinessWatch>(descriptor_, &OnReadable, this);
    watch_->SetEnabled(true);
    return true;
  }

 private:
  static void OnReadable(void* context) {
    auto* self = static_cast<PcapSocket*>(context);
    if (self->watch_) self->watch_->SetEnabled(false);
    self->Notify();
  }
  void Notify() {
    if (notification_queued_ || window_ == nullptr) return;
    notification_queued_ = PostMessage(window_, message_, static_cast<WParam>(descriptor_),
                                       static_cast<LParam>(kReadEvent));
  }

  PcapReader reader_;
  int descriptor_;
  WindowHandle window_ = nullptr;
  std::uint32_t message_ = 0;
  bool notification_queued_ = false;
  std::unique_ptr<ReadinessWatch> watch_;
};

// The name of the interface that holds the address, or empty.
std::string InterfaceHolding(std::uint32_t address, CaptureError& error) {
  char errors[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* devices = nullptr;
  if (pcap_findalldevs(&devices, errors) != 0) {
    error = {CaptureError::Kind::Other, std::string("cannot list the interfaces: ") + errors};
    return {};
  }
  std::string name;
  for (pcap_if_t* device = devices; device != nullptr && name.empty(); device = device->next) {
    for (pcap_addr_t* a = device->addresses; a != nullptr; a = a->next) {
      if (a->addr == nullptr || a->addr->sa_family != AF_INET) continue;
      sockaddr_in in{};
      std::memcpy(&in, a->addr, sizeof in);
      if (in.sin_addr.s_addr == address) {
        name = device->name;
        break;
      }
    }
  }
  pcap_freealldevs(devices);
  if (name.empty()) {
    error = {CaptureError::Kind::NoInterface,
             "no interface holds the address " + FormatIPv4Address(address)};
  }
  return name;
}

class PcapOpener final : public CaptureOpener {
 public:
  std::unique_ptr<CaptureSocket> Open(std::uint32_t local_address, std::int32_t buffer_bytes,
                                      CaptureError& error) override {
    error = {};
    const std::string device = InterfaceHolding(local_address, error);
    if (device.empty()) return nullptr;
    char errors[PCAP_ERRBUF_SIZE] = {};
    PcapPointer pcap(pcap_create(device.c_str(), errors));
    if (!pcap) {
      error = {CaptureError::Kind::Other, "cannot capture on " + device + ": " + errors};
      return nullptr;
    }
    pcap_set_snaplen(pcap.get(), kSnapLength);
    pcap_set_promisc(pcap.get(), 0);
    pcap_set_immediate_mode(pcap.get(), 1);
    pcap_set_buffer_size(pcap.get(), std::max(buffer_bytes, kMinimumBufferBytes));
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
    // The kernel filter only saves work: frames without IPv4 are dropped when read anyway.
    bpf_program program{};
    if (pcap_compile(pcap.get(), &program, "ip", 1, PCAP_NETMASK_UNKNOWN) == 0) {
      pcap_setfilter(pcap.get(), &program);
      pcap_freecode(&program);
    }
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
  std::setvbuf(file, nullptr, _IOFBF, kFileReadBuffer);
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

}  // namespace orvanta::platform
