#include "lang/dialog/DialogTranslation.h"

#include <QWidget>

#include <string>

#include "lang/LanguageFile.h"
#include "platform/gui/DialogManager.h"

namespace orvanta::lang {

namespace gui = platform::gui;

std::int32_t CurrentDialogId = 0;

void TranslateDialog(LanguageFile& language, QWidget* dialog) {
  if (dialog == nullptr || !language.IsActive()) return;
  language.SelectSection(SectionKind::Dialog, CurrentDialogId);
  std::u16string text;
  if (language.ReadText(u"caption", text)) gui::SetWindowText(dialog, text);
  for (QWidget* window : gui::DescendantWindows(dialog)) {
    if (language.ReadTextById(gui::GetDlgCtrlID(window), text)) gui::SetWindowText(window, text);
  }
}

int MirroredLeft(int client_left, int client_right, int left, int width) {
  return client_right - (left + width) - client_left;
}

void ApplyRightToLeft(LanguageFile& language, QWidget* dialog, int passes) {
  if (dialog == nullptr || !language.RightToLeft()) return;
  const std::vector<QWidget*> descendants = gui::DescendantWindows(dialog);
  if ((passes & kMirrorLayout) != 0) {
    for (QWidget* window : descendants) window->setLayoutDirection(Qt::RightToLeft);
  }
  if ((passes & kMirrorPositions) != 0) {
    for (QWidget* window : descendants) {
      // Qt lays out the inner widgets of compound controls from their layout direction; moving
      // them by hand would fight it. The builder's controls carry their ids.
      if (!gui::IsTemplateControl(window)) continue;
      QWidget* parent = window->parentWidget();
      if (parent == nullptr) continue;
      const QRect client = parent->rect();
      const QRect r = window->geometry();
      window->move(MirroredLeft(client.left(), client.left() + client.width(), r.x(), r.width()),
                   r.y());
    }
  }
  if ((passes & kMirrorLayout) == 0) {
    // Only the dialog turns: its controls keep the direction they had.
    for (QWidget* window : descendants) {
      if (!window->testAttribute(Qt::WA_SetLayoutDirection)) {
        window->setLayoutDirection(window->layoutDirection());
      }
    }
  }
  dialog->setLayoutDirection(Qt::RightToLeft);
}

}  // namespace orvanta::lang
