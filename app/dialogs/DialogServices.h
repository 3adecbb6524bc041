#pragma once  // What the dialogs ask of the desktop: message boxes, the folder picker, the shell's
              // "open", the local addresses. Tests answer these instead of a user.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AddressText.h"

class QWidget;

namespace orvanta::dialogs {

/// Message-box flags: the button set and the icon.
inline constexpr std::uint32_t kMbOk = 0x00;
inline constexpr std::uint32_t kMbYesNo = 0x04;
inline constexpr std::uint32_t kMbIconQuestion = 0x20;
inline constexpr std::uint32_t kMbIconExclamation = 0x30;
/// Message-box answers.
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

/// How the desktop is asked to open something.
struct ShellOpen {
  /// The window that opens leaves the focus where it is, where the desktop allows that.
  bool KeepFocus = false;
  /// The opener started but failed: its exit code (-1 when it could not run). Called later, on
  /// the GUI thread, and only while the owner window lives.
  std::function<void(int exit_code)> OnFailure;
};

class DialogServices {
 public:
  /// A modal message box above `owner` with the given flags; returns the button pressed
  /// (kIdOk, kIdYes or kIdNo). Closing a Yes/No box without an answer counts as kIdNo.
  virtual int ShowMessage(QWidget* owner, std::u16string_view text, std::u16string_view title,
                          std::uint32_t flags) = 0;
  /// The folder picker, starting at `folder` (unless it is a network path starting with "//").
  /// True when a folder was chosen; it is then in `folder`. False leaves `folder` unchanged.
  virtual bool BrowseForFolder(QWidget* owner, std::u16string_view title,
                               std::u16string& folder) = 0;
  /// The file picker for a file to read, starting at `file` (its folder, and its name when
  /// there is one); the file need not exist yet (a key log that a client writes later). True
  /// when a file was chosen; it is then in `file`. False leaves `file` unchanged.
  virtual bool BrowseForFile(QWidget* owner, std::u16string_view title, std::u16string& file) = 0;
  /// Opens a folder, a file or an address with the desktop's default handler. False when the
  /// desktop has no handler for it (no file manager, no opener such as xdg-open) or the target
  /// is empty; an opener that starts but fails later is told through `how.OnFailure`.
  virtual bool OpenInShell(QWidget* owner, std::u16string_view target, const ShellOpen& how) = 0;
  /// The computer's local IPv4 addresses in network byte order, in the system's table order.
  virtual std::vector<std::uint32_t> LocalAddresses() = 0;
  /// The IPv6 addresses of the interfaces that are up, in the system's order; none (the base)
  /// where the services know of none.
  virtual std::vector<platform::Ipv6Address> LocalIpv6Addresses() { return {}; }

 protected:
  ~DialogServices() = default;
};

/// The desktop itself: Qt message boxes, QFileDialog, QDesktopServices and the system's
/// address table.
DialogServices& SystemDialogServices();

}  // namespace orvanta::dialogs
