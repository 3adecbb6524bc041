#include "app/dialogs/MainDialogRules.h"

#include <algorithm>
#include <bit>

#include "util/Utf16.h"

namespace orvanta::dialogs {
namespace {

constexpr std::uint32_t kMinBufferKb = 64;
constexpr std::uint32_t kMaxBufferKb = 16384;

std::array<std::uint8_t, 4> Octets(std::uint32_t network_order_address) {
  return std::bit_cast<std::array<std::uint8_t, 4>>(network_order_address);
}

bool IsListed(std::uint32_t address) {
  constexpr std::array<std::uint8_t, 4> kLoopback = {127, 0, 0, 1};
  return address != 0 && Octets(address) != kLoopback;
}

}  // namespace

std::uint32_t ClampBufferSizeKb(std::int32_t entered) {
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

std::array<ControlEnabling, 18> MainDialogEnabling(bool capturing,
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

}  // namespace orvanta::dialogs
