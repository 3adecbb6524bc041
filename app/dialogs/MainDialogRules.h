#pragma once  // The main dialog's decisions that need no window: address list, enabling, limits.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/settings/CaptureSettings.h"
#include "platform/AddressText.h"
#include "resources/ResourceIds.h"
#include "session/CaptureInputs.h"

namespace orvanta::dialogs {

/// Control ids of the main dialog (template 109).
namespace main_id = resources::main_id;

/// The receive-buffer size the Advanced command keeps, in kilobytes: the entered number taken
/// as unsigned and limited to 64 ... 16384 (so 10 -> 64, 300 -> 300, -5 -> 16384).
[[nodiscard]] std::uint32_t ClampBufferSizeKb(std::int32_t entered);

/// Dotted decimal text of an IPv4 address held in network byte order (first octet first in
/// memory), as the address list and the settings file show it.
[[nodiscard]] std::u16string AddressText(std::uint32_t network_order_address);

/// One entry of the address list: its text and the address it stands for (network order; 0
/// for an IPv6 entry, whose address is its text).
struct AddressItem {
  std::u16string Text;
  std::uint32_t Address;
  bool Ipv6 = false;
};

/// The address list as the main dialog shows it.
struct AddressList {
  std::vector<AddressItem> Items;  // sorted by text
  int Selected;                    // index into Items; -1 only when Items is empty
};

/// Builds the list from the system's local addresses in table order: 0.0.0.0 and 127.0.0.1 are
/// left out, the rest sorted by their text; the item of `saved_address` is selected, or item 0
/// when the saved address is not among them.
[[nodiscard]] AddressList BuildAddressList(std::span<const std::uint32_t> addresses,
                                           std::uint32_t saved_address);

/// The same with the IPv6 addresses too (:: and ::1 left out, each address once, in their
/// shortest text), all items sorted by text together. A saved IPv6 choice (its text, in any
/// valid spelling) selects its item; when it is empty or not listed, the saved IPv4 address
/// selects as above.
[[nodiscard]] AddressList BuildAddressList(std::span<const std::uint32_t> addresses,
                                           std::span<const platform::Ipv6Address> ipv6_addresses,
                                           std::uint32_t saved_address,
                                           std::u16string_view saved_ipv6);

/// The IPv6 choice as the settings keep it: the address's shortest text, empty when `text` is
/// no IPv6 address.
[[nodiscard]] std::u16string CanonicalIpv6Text(std::u16string_view text);

/// Whether one control is enabled.
struct ControlEnabling {
  int Id;
  bool Enabled;
};

/// Every control whose enabling the main dialog manages: the fields and buttons only while
/// idle, Stop only while capturing, the size field only while idle with auto-delete on (in the
/// settings copy, not the check box). Exit, the labels and the group box are never disabled.
[[nodiscard]] std::array<ControlEnabling, 19> MainDialogEnabling(
    bool capturing, std::uint32_t auto_delete_small_files);

/// Every control of Advanced options' inputs whose enabling follows what the engine takes:
/// the key log's label, field and Browse button by `taken.KeyLogs`, the programs' label and
/// field by `taken.Programs`.
[[nodiscard]] std::array<ControlEnabling, 5> AdvancedInputsEnabling(session::InputsTaken taken);

/// What a Start hands the capture: the TlsKeyLogFile setting's file, else SSLKEYLOGFILE's
/// (`environment`, nullptr when unset), and the OnlyPrograms setting's programs.
[[nodiscard]] session::CaptureInputs CaptureInputsOf(const settings::CaptureSettings& settings,
                                                     const char* environment);

}  // namespace orvanta::dialogs
