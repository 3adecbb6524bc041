#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QString>
#include <QUrl>

#include "app/dialogs/DialogServices.h"
#include "platform/PacketCapture.h"
#include "platform/gui/DesktopOpener.h"

namespace orvanta::dialogs {
namespace {

QString ToQString(std::u16string_view text) {
  // The length is passed because a string view need not end in a terminator.
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string FromQString(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

// A target holding "://" is an address; anything else is a file-system path.
QUrl TargetUrl(const QString& target) {
  // Strict parsing makes a malformed address an invalid QUrl, which OpenInShell answers with false
  // without calling the desktop.
  if (target.contains(QStringLiteral("://"))) return QUrl(target, QUrl::StrictMode);
  return QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
}

class Desktop final : public DialogServices {
 public:
  int ShowMessage(QWidget* owner, std::u16string_view text, std::u16string_view title,
                  std::uint32_t flags) override {
    // The low four bits of the flags choose the buttons and the next four the icon, so the two are
    // masked apart. A button set other than kMbYesNo gives a plain OK box.
    const bool yes_no = (flags & 0x0F) == kMbYesNo;
    QMessageBox box(owner);
    box.setWindowTitle(ToQString(title));
    box.setText(ToQString(text));
    switch (flags & 0xF0) {
      case kMbIconQuestion:
        box.setIcon(QMessageBox::Question);
        break;
      case kMbIconExclamation:
        box.setIcon(QMessageBox::Warning);
        break;
      default:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    if (yes_no) {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      // Escape or closing the box counts as No, so dismissing a question does not confirm it.
      box.setEscapeButton(QMessageBox::No);
    } else {
      box.setStandardButtons(QMessageBox::Ok);
    }
    const int answer = box.exec();
    if (!yes_no) return kIdOk;
    return answer == QMessageBox::Yes ? kIdYes : kIdNo;
  }

  bool BrowseForFolder(QWidget* owner, std::u16string_view title, std::u16string& folder) override {
    // A folder that begins with "//" is not handed to the picker, which then starts in the current
    // directory.
    const QString start = folder.starts_with(u"//") ? QString() : ToQString(folder);
    const QString chosen = QFileDialog::getExistingDirectory(owner, ToQString(title), start);
    // An empty result means the user cancelled; the caller's folder stays as it was.
    if (chosen.isEmpty()) return false;
    folder = FromQString(chosen);
    return true;
  }

  bool BrowseForFile(QWidget* owner, std::u16string_view title, std::u16string& file) override {
    QFileDialog picker(owner, ToQString(title), ToQString(file));
    // A file that does not exist yet may be named: a client writes its key log once it runs.
    picker.setFileMode(QFileDialog::AnyFile);
    picker.setAcceptMode(QFileDialog::AcceptOpen);
    if (!file.empty()) picker.selectFile(ToQString(file));
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return false;
    file = FromQString(picker.selectedFiles().front());
    return true;
  }

  bool OpenInShell(QWidget* owner, std::u16string_view target, const ShellOpen& how) override {
    if (target.empty()) return false;
    if (platform::gui::OpenWithDesktop(target, {how.KeepFocus, how.OnFailure, owner})) return true;
    // No opener of its own on PATH: whatever handler Qt knows (a desktop portal), unwatched.
    const QUrl url = TargetUrl(ToQString(target));
    return url.isValid() && QDesktopServices::openUrl(url);
  }

  std::vector<std::uint32_t> LocalAddresses() override;
  std::vector<platform::Ipv6Address> LocalIpv6Addresses() override {
    return platform::LocalIpv6Addresses();
  }
};

std::vector<std::uint32_t> Desktop::LocalAddresses() {
  return platform::LocalIpv4Addresses();
}

}  // namespace

DialogServices& SystemDialogServices() {
  // Created at the first call and kept until the process ends, so callers may hold the reference.
  static Desktop desktop;
  return desktop;
}

}  // namespace orvanta::dialogs
