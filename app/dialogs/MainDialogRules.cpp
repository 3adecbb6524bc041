#include "app/dialogs/MainDialogRules.h"

#include <algorithm>
#include <bit>

#include "platform/AddressText.h"
#include "util/Utf16.h"

namespace orvanta::dialogs {
namespace {

constexpr std::uint32_t kMinBufferKb = 64;
constexpr std::uint32_t kMaxBufferKb = 16384;

// The bit cast keeps the order of the bytes in memory, so no byte swap is needed on any host: the
// stored bytes 192, 168, 1, 5 come out as {192, 168, 1, 5}.
std::array<std::uint8_t, 4> Octets(std::uint32_t network_order_address) {
  return std::bit_cast<std::array<std::uint8_t, 4>>(network_order_address);
}

bool IsListed(std::uint32_t address) {
  constexpr std::array<std::uint8_t, 4> kLoopback = {127, 0, 0, 1};
  return address != 0 && Octets(address) != kLoopback;
}

}  // namespace

std::uint32_t ClampBufferSizeKb(std::int32_t entered) {
  // A negative entry wraps to a huge unsigned number (-5 becomes 4294967291), which is why it ends
  // at the upper limit and not the lower one.
  const auto size = static_cast<std::uint32_t>(entered);
  return std::clamp(size, kMinBufferKb, kMaxBufferKb);
}

std::u16string AddressText(std::uint32_t network_order_address) {
  const auto octets = Octets(network_order_address);
  std::u16string text;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i > 0) text.push_back(u'.');
    text += util::DecimalText(octets[i]);
  }
  return text;
}

AddressList BuildAddressList(std::span<const std::uint32_t> addresses,
                             std::uint32_t saved_address) {
  AddressList list{{}, -1};
  for (const std::uint32_t address : addresses) {
    if (IsListed(address)) list.Items.push_back({AddressText(address), address});
  }
  std::stable_sort(list.Items.begin(), list.Items.end(),
                   [](const AddressItem& a, const AddressItem& b) { return a.Text < b.Text; });
  for (std::size_t i = 0; i < list.Items.size(); ++i) {
    if (list.Items[i].Address == saved_address) {
      list.Selected = static_cast<int>(i);
      break;
    }
  }
  if (list.Selected < 0 && !list.Items.empty()) list.Selected = 0;
  return list;
}

std::u16string CanonicalIpv6Text(std::u16string_view text) {
  std::string narrow;
  for (const char16_t c : text) {
    // Rejected before the cast, which would drop the upper byte and could turn a foreign character
    // into a valid one: U+0131 would become "1".
    if (c > 0x7F) return {};
    narrow.push_back(static_cast<char>(c));
  }
  const auto address = platform::ParseIPv6Address(narrow);
  return address ? util::FromAscii(platform::FormatIPv6Address(*address)) : std::u16string();
}

AddressList BuildAddressList(std::span<const std::uint32_t> addresses,
                             std::span<const platform::Ipv6Address> ipv6_addresses,
                             std::uint32_t saved_address, std::u16string_view saved_ipv6) {
  // The selection made by this call does not last: the sort below moves the items, so Selected is
  // set again after it.
  AddressList list = BuildAddressList(addresses, saved_address);
  const platform::Ipv6Address loopback = *platform::ParseIPv6Address("::1");
  for (const auto& address : ipv6_addresses) {
    if (address == platform::Ipv6Address{} || address == loopback) continue;
    std::u16string text = util::FromAscii(platform::FormatIPv6Address(address));
    const bool listed = std::any_of(list.Items.begin(), list.Items.end(),
                                    [&](const AddressItem& item) { return item.Text == text; });
    if (!listed) list.Items.push_back({std::move(text), 0, true});
  }
  std::stable_sort(list.Items.begin(), list.Items.end(),
                   [](const AddressItem& a, const AddressItem& b) { return a.Text < b.Text; });
  // The saved IPv6 choice first, then the saved IPv4 address, then item 0.
  const std::u16string wanted_ipv6 = CanonicalIpv6Text(saved_ipv6);
  const bool ipv4_listed = IsListed(saved_address) && std::find(addresses.begin(), addresses.end(),
                                                                saved_address) != addresses.end();
  const std::u16string wanted_ipv4 = ipv4_listed ? AddressText(saved_address) : std::u16string();
  list.Selected = list.Items.empty() ? -1 : 0;
  int ipv4_match = -1;
  for (std::size_t i = 0; i < list.Items.size(); ++i) {
    const AddressItem& item = list.Items[i];
    if (item.Ipv6 && !wanted_ipv6.empty() && item.Text == wanted_ipv6) {
      list.Selected = static_cast<int>(i);
      return list;
    }
    if (!item.Ipv6 && ipv4_match < 0 && !wanted_ipv4.empty() && item.Text == wanted_ipv4) {
      ipv4_match = static_cast<int>(i);
    }
  }
  if (ipv4_match >= 0) list.Selected = ipv4_match;
  return list;
}

std::array<ControlEnabling, 19> MainDialogEnabling(bool capturing,
                                                   std::uint32_t auto_delete_small_files) {
  using namespace main_id;
  const bool idle = !capturing;
  return {{
      {kAdvanced, idle},
      {kAddress, idle},
      {kSaveFolder, idle},
      {kPrefix, idle},
      {kChooseFolder, idle},
      {kOpenFolder, idle},
      {kStart, idle},
      {kStartBrowser, idle},
      {kAutoOpenFolder, idle},
      {kAbout, idle},
      {kCaptureFlv, idle},
      {kCaptureWmv, idle},
      {kCaptureRtsp, idle},
      {kCaptureMms, idle},
      {kCaptureSwf, idle},
      {kCaptureWmvStreams, idle},
      {kAutoDelete, idle},
      {kStop, capturing},
      {kAutoDeleteSize, idle && auto_delete_small_files != 0},
  }};
}

std::array<ControlEnabling, 5> AdvancedInputsEnabling(session::InputsTaken taken) {
  namespace adv = resources::advanced_id;
  return {{{adv::kKeyLogLabel, taken.KeyLogs},
           {adv::kKeyLogFile, taken.KeyLogs},
           {adv::kBrowseKeyLog, taken.KeyLogs},
           {adv::kProgramsLabel, taken.Programs},
           {adv::kOnlyPrograms, taken.Programs}}};
}

session::CaptureInputs CaptureInputsOf(const settings::CaptureSettings& settings,
                                       const char* environment) {
  return session::MakeCaptureInputs({util::ToUtf8(settings.TlsKeyLogFile)}, environment,
                                    platform::ProgramFilter::FromSetting(settings.OnlyPrograms));
}

}  // namespace orvanta::dialogs
