#include "platform/gui/DialogManager.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>

#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTreeWidget>
#include <algorithm>

#include <cstdlib>
#include <utility>
#include <vector>

namespace orvanta::platform::gui {
namespace {

namespace style = resources::style;
using resources::ControlKind;

// Marks a widget as a control from the template. Widgets that Qt creates inside a control, such as
// the line edit of an editable combo box, lack the property, and the id lookups skip them.
constexpr char kControlIdProperty[] = "orvantaControlId";
// Set on a combo box by MakeControl and read by ComboAddString, which does the sorting as each
// item goes in.
constexpr char kSortedProperty[] = "orvantaSorted";
constexpr std::uint32_t kDisabledStyle = 0x08000000;  // WS_DISABLED
constexpr int kItemDataRole = Qt::UserRole;

// The length is passed along, so the view needs no terminating zero.
QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
std::u16string FromQString(const QString& text) {
  return text.toStdU16String();
}

// A queued message for the dialog procedure.
class DialogMessageEvent final : public QEvent {
 public:
  // The number is registered on the first call and kept in the static, so PostDialogMessage and
  // TemplateDialog::event agree on it for the whole run.
  static QEvent::Type EventType() {
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
  }
  DialogMessageEvent(std::uint32_t message, WParam wparam, LParam lparam)
      : QEvent(EventType()), Message(message), WParamValue(wparam), LParamValue(lparam) {}
  // Just the three values travel with the event. Whatever an LParam points at must still exist
  // when the event loop delivers it.
  std::uint32_t Message;
  WParam WParamValue;
  LParam LParamValue;
};

// On a release Qt has already dropped the released button from buttons(), so a left button-up
// message does not carry kMkLButton.
WParam MouseKeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  WParam state = 0;
  if (buttons & Qt::LeftButton) state |= kMkLButton;
  if (buttons & Qt::RightButton) state |= kMkRButton;
  if (buttons & Qt::MiddleButton) state |= kMkMButton;
  if (modifiers & Qt::ShiftModifier) state |= kMkShift;
  if (modifiers & Qt::ControlModifier) state |= kMkControl;
  return state;
}

// Each coordinate is cut to 16 bits. During a drag the mouse can leave the dialog, and x = -5 then
// travels as 0xFFFB, so a receiver must read the halves as signed 16-bit numbers.
LParam ClientPoint(const QPoint& point) {
  return MakeLParam(static_cast<std::uint16_t>(point.x()), static_cast<std::uint16_t>(point.y()));
}

class TemplateDialog;

// Dialog handles come from the window service, whose handles are never reused: each dialog
// holds a hidden window of its own for as long as it exists. Messages sent or posted to that
// window through the window service reach the dialog's procedure.
constexpr std::u16string_view kHandleClass = u"OrvantaDialogHandle";
// Filled by the TemplateDialog constructor and emptied by its destructor, so an entry's pointer
// refers to a dialog that still exists. There is no lock: the table belongs to the GUI thread.
std::vector<std::pair<WindowHandle, TemplateDialog*>> g_dialogs;

// Synchronous: the procedure's answer goes straight back to the sender of the window message.
MessageResult ForwardToDialog(WindowHandle window, std::uint32_t message, WParam wparam,
                              LParam lparam) {
  // The window's own WM_CREATE and WM_DESTROY come while no dialog is registered for it.
  QDialog* dialog = DialogOf(window);
  return dialog != nullptr ? SendDialogMessage(dialog, message, wparam, lparam) : 0;
}

WindowHandle NewDialogHandle() {
  // The static makes the first dialog register the class and later ones skip it. If no window
  // results, the handle is null and the dialog works without one, merely unreachable through the
  // window service.
  static const bool registered = platform::RegisterClass({kHandleClass, ForwardToDialog, nullptr});
  (void)registered;
  return platform::CreateHiddenWindow(kHandleClass, nullptr);
}

// The dialog: every event the procedure cares about becomes one of its messages.
class TemplateDialog final : public QDialog {
 public:
  TemplateDialog(QWidget* owner, DialogProc procedure)
      : QDialog(owner), procedure_(procedure), handle_(NewDialogHandle()) {
    // Without tracking, Qt reports moves only while a button is held down, and the procedure would
    // miss plain hovering.
    setMouseTracking(true);
    if (handle_ != nullptr) g_dialogs.emplace_back(handle_, this);
  }
  ~TemplateDialog() override {
    // The entry goes first. DestroyWindow can send messages to the window, and with the entry
    // still present they would reach the procedure of a half-destroyed dialog.
    std::erase_if(g_dialogs, [this](const auto& entry) { return entry.second == this; });
    if (handle_ != nullptr) platform::DestroyWindow(handle_);
  }
  TemplateDialog(const TemplateDialog&) = delete;
  TemplateDialog& operator=(const TemplateDialog&) = delete;

  [[nodiscard]] WindowHandle Handle() const { return handle_; }

  // Runs the procedure at once on the caller's stack. The procedure can cause further messages
  // from inside a message, for example by changing an edit's text, so it has to cope with being
  // re-entered.
  MessageResult Dispatch(std::uint32_t message, WParam wparam, LParam lparam) {
    return procedure_(this, message, wparam, lparam);
  }

  // Packs a notification the Win32 way: the id in the low word, the code in the high word and the
  // control's widget pointer as LParam. Ids are therefore limited to 16 bits.
  void Command(int id, std::uint16_t code, QWidget* control) {
    Dispatch(kWmCommand, MakeWParam(static_cast<std::uint16_t>(id), code),
             reinterpret_cast<LParam>(control));
  }

  // Records the result before closing, because RunModalDialog reads it from here and ignores Qt's
  // own int result. The base class's done is called by name since the override below does nothing.
  // It hides the dialog and leaves a running exec loop, but the object lives on.
  void End(MessageResult result) {
    ended_ = true;
    result_ = result;
    QDialog::done(0);
  }
  [[nodiscard]] bool Ended() const { return ended_; }
  [[nodiscard]] MessageResult Result() const { return result_; }

  // Esc and the close box both arrive here: they send IDCANCEL, and only the procedure ends the
  // dialog.
  void reject() override { Command(kIdCancel, kBnClicked, GetDlgItem(this, kIdCancel)); }
  // The command goes out even when the template has no such button; the control pointer is then
  // null.
  void accept() override { Command(kIdOk, kBnClicked, GetDlgItem(this, kIdOk)); }
  // Swallows Qt's own ways of finishing a dialog, so that End remains the one route that closes
  // it. After the close box, a procedure that ignores IDCANCEL leaves the dialog open.
  void done(int) override {}

 protected:
  // The receiving end of PostDialogMessage. Other events go on to Qt, which calls the key and
  // mouse handlers below.
  bool event(QEvent* event) override {
    if (event->type() == DialogMessageEvent::EventType()) {
      auto* posted = static_cast<DialogMessageEvent*>(event);
      Dispatch(posted->Message, posted->WParamValue, posted->LParamValue);
      return true;
    }
    return QDialog::event(event);
  }

  // Enter clicks the focused push button, else the template's default button, else sends IDOK.
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the numeric keypad carries KeypadModifier, which is masked out so that it counts as
    // plain Enter. Other keys, Esc among them, and Enter with Shift, Ctrl or Alt are left to
    // QDialog.
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      QDialog::keyPressEvent(event);
      return;
    }
    // A check box is no QPushButton, so Enter on a focused check box goes on to the default button
    // instead of toggling it.
    if (auto* focused = qobject_cast<QPushButton*>(focusWidget())) {
      focused->click();
    } else if (QPushButton* default_button = DefaultButton()) {
      // A disabled default button uses up the key: Enter does not fall through to IDOK in that
      // case.
      if (default_button->isEnabled()) default_button->click();
    } else {
      accept();
    }
  }

  void resizeEvent(QResizeEvent* event) override {
    QDialog::resizeEvent(event);
    const QSize size = event->size();
    Dispatch(kWmSize, 0,
             MakeLParam(static_cast<std::uint16_t>(std::clamp(size.width(), 0, 0xFFFF)),
                        static_cast<std::uint16_t>(std::clamp(size.height(), 0, 0xFFFF))));
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    Dispatch(kWmMouseMove, MouseKeyState(event->buttons(), event->modifiers()),
             ClientPoint(event->position().toPoint()));
  }
  // Of the presses, just the left button's are reported; the right button is reported on its
  // release.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      Dispatch(kWmLButtonDown, MouseKeyState(event->buttons(), event->modifiers()),
               ClientPoint(event->position().toPoint()));
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Zero stands for "no message" and covers the middle and extra buttons.
    const std::uint32_t message = event->button() == Qt::LeftButton    ? kWmLButtonUp
                                  : event->button() == Qt::RightButton ? kWmRButtonUp
                                                                       : 0;
    if (message != 0) {
      Dispatch(message, MouseKeyState(event->buttons(), event->modifiers()),
               ClientPoint(event->position().toPoint()));
    }
  }

  // Static texts ask the dialog for their colours each time they paint.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The filter sees the paint before the label does, so a colour set here already applies to
    // this paint. The event is then passed on, or the label would stay blank.
    if (event->type() == QEvent::Paint) {
      if (auto* label = qobject_cast<QLabel*>(watched)) AskStaticColours(label);
    }
    return QDialog::eventFilter(watched, event);
  }

 private:
  QPushButton* DefaultButton() const {
    for (QPushButton* button : findChildren<QPushButton*>()) {
      // isHidden tells whether the button itself was hidden, whatever the state of the dialog, so
      // a default button switched off by its template style or by the procedure is passed over.
      if (button->isDefault() && !button->isHidden()) return button;
    }
    return nullptr;
  }

  void AskStaticColours(QLabel* label) {
    // Stands in for the device context of the Win32 message: the procedure writes its colour into
    // this local during the call and must not keep the pointer.
    StaticColours colours;
    const MessageResult brush = Dispatch(kWmCtlColorStatic, reinterpret_cast<WParam>(&colours),
                                         reinterpret_cast<LParam>(label));
    // Starting from the dialog's palette means that an answer of 0 puts a formerly coloured label
    // back to the normal text colour.
    QPalette wanted = palette();
    if (brush != 0 && colours.TextColourSet) {
      // The colour is in COLORREF order with red in the lowest byte: 0x000080FF gives red 255,
      // green 128, blue 0.
      const std::uint32_t c = colours.TextColour;
      wanted.setColor(QPalette::WindowText, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    }
    // Only a change repaints, so answering the same way twice does not loop.
    if (label->palette() != wanted) label->setPalette(wanted);
  }

  DialogProc procedure_;
  WindowHandle handle_;
  bool ended_ = false;
  MessageResult result_ = 0;
};

// Yields null for a null pointer and for any other dialog class, which is what lets the public
// functions below accept any widget. A dynamic_cast is used because the class has no Q_OBJECT
// macro for qobject_cast to work with.
TemplateDialog* AsTemplateDialog(QWidget* widget) {
  return dynamic_cast<TemplateDialog*>(widget);
}
const TemplateDialog* AsTemplateDialog(const QWidget* widget) {
  return dynamic_cast<const TemplateDialog*>(widget);
}

// Empty pieces are kept, so a column without a title still holds its place and the later titles
// stay above their columns.
QStringList ColumnTitles(std::u16string_view text) {
  return ToQString(text).split(QChar(resources::kColumnSeparator));
}

QTreeWidget* AsList(QWidget* widget) {
  return qobject_cast<QTreeWidget*>(widget);
}
const QTreeWidget* AsList(const QWidget* widget) {
  return qobject_cast<const QTreeWidget*>(widget);
}

// A control without the tab-stop style still takes focus from a click, but Tab and FirstFocusable
// pass it by.
Qt::FocusPolicy FocusFor(std::uint32_t control_style) {
  return (control_style & style::kTabStop) != 0 ? Qt::StrongFocus : Qt::ClickFocus;
}

// A list view in report mode: a flat list of rows with a header, never edited in place.
QTreeWidget* MakeList(TemplateDialog* dialog, const resources::ControlTemplate& control,
                      DialogBaseUnits units) {
  auto* list = new QTreeWidget(dialog);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setItemsExpandable(false);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode((control.Style & style::kListSingleSelection) != 0
                             ? QAbstractItemView::SingleSelection
                             : QAbstractItemView::ExtendedSelection);
  list->setHeaderLabels(ColumnTitles(control.Text));
  // The last column fills whatever the others leave, so the width set for it below does not decide
  // its final size.
  list->header()->setStretchLastSection(true);
  for (std::size_t i = 0; i < control.ColumnWidths.size(); ++i) {
    // Column widths are in horizontal dialog units like the controls' own: 60 units with units.X
    // of 6 give 60 * 6 / 4 = 90 pixels.
    list->setColumnWidth(static_cast<int>(i), MulDiv(control.ColumnWidths[i], units.X, 4));
  }
  list->setFrameShape((control.Style & style::kBorder) != 0 ? QFrame::StyledPanel
                                                            : QFrame::NoFrame);
  list->setFocusPolicy(FocusFor(control.Style));
  return list;
}

// Creates the widget as a child of the dialog, which then owns it, and gives it its text, style
// and id. Position, visibility and notifications are left to CreateDialogFromTemplate.
QWidget* MakeControl(TemplateDialog* dialog, const resources::ControlTemplate& control,
                     DialogBaseUnits units) {
  const QString text = ToQString(control.Text);
  QWidget* widget = nullptr;
  switch (control.Kind) {
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton: {
      auto* button = new QPushButton(text, dialog);
      // The dialog decides what Enter presses; Qt's own choice of a default button is off.
      button->setAutoDefault(false);
      button->setDefault(control.Kind == ControlKind::DefaultPushButton);
      button->setFocusPolicy(FocusFor(control.Style));
      widget = button;
      break;
    }
    case ControlKind::AutoCheckBox: {
      auto* box = new QCheckBox(text, dialog);
      box->setFocusPolicy(FocusFor(control.Style));
      widget = box;
      break;
    }
    case ControlKind::GroupBox: {
      auto* group = new QGroupBox(text, dialog);
      // Group boxes are transparent to the mouse, like static texts.
      group->setAttribute(Qt::WA_TransparentForMouseEvents);
      group->setFocusPolicy(Qt::NoFocus);
      widget = group;
      break;
    }
    case ControlKind::Edit: {
      const bool read_only = (control.Style & style::kEditReadOnly) != 0;
      if ((control.Style & style::kEditMultiLine) != 0) {
        auto* edit = new QPlainTextEdit(dialog);
        edit->setPlainText(text);
        edit->setReadOnly(read_only);
        edit->setVerticalScrollBarPolicy((control.Style & style::kVScroll) != 0
                                             ? Qt::ScrollBarAlwaysOn
                                             : Qt::ScrollBarAlwaysOff);
        // Read-only like a multi-line edit box without "want return": Enter reaches the dialog.
        edit->setTabChangesFocus(true);
        edit->setFrameShape((control.Style & style::kBorder) != 0 ? QFrame::StyledPanel
                                                                  : QFrame::NoFrame);
        widget = edit;
      } else {
        auto* edit = new QLineEdit(text, dialog);
        edit->setReadOnly(read_only);
        if ((control.Style & style::kEditNumber) != 0) {
          // The pattern admits an empty field but no sign or decimal point. The edit is the
          // validator's parent and deletes it.
          edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
        }
        edit->setFrame((control.Style & style::kBorder) != 0);
        widget = edit;
      }
      widget->setFocusPolicy(FocusFor(control.Style));
      break;
    }
    case ControlKind::ComboBox: {
      auto* combo = new QComboBox(dialog);
      // The two low bits hold one number, not two flags. In Win32 a drop-down is 2 and a drop-down
      // list 3, so testing the single bit would make both editable.
      const std::uint32_t kind = control.Style & 0x3;
      combo->setEditable(kind == style::kComboDropDown);
      combo->setProperty(kSortedProperty, (control.Style & style::kComboSort) != 0);
      combo->setFocusPolicy(FocusFor(control.Style));
      widget = combo;
      break;
    }
    case ControlKind::Static:
    case ControlKind::Icon: {
      auto* label = new QLabel(dialog);
      if (control.Kind == ControlKind::Icon) {
        // If the image is not found, the label stays empty and keeps the size from the template.
        if (const resources::PixelImage* icon = resources::FindImage(control.Image)) {
          label->setPixmap(QPixmap::fromImage(ImageFromResource(*icon)));
        }
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      } else if ((control.Style & 0x1F) != style::kStaticIcon) {
        // The low five bits of Style are a single type number, so they are compared as a whole; a
        // static of the icon type gets no text here.
        label->setText(text);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      }
      // Qt would otherwise guess the format and render a text that looks like HTML. This also
      // holds for texts set later through SetWindowText.
      label->setTextFormat(Qt::PlainText);
      // Static texts let the mouse through to the dialog beneath them.
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
      // Brings the label's paint events to TemplateDialog::eventFilter, which asks the procedure
      // for the colour.
      label->installEventFilter(dialog);
      widget = label;
      break;
    }
    case ControlKind::DateTimePicker: {
      auto* picker = new QDateTimeEdit(dialog);
      picker->setFocusPolicy(FocusFor(control.Style));
      widget = picker;
      break;
    }
    case ControlKind::ListView:
      widget = MakeList(dialog, control, units);
      break;
  }
  // Mouse messages over a control stay with it, as they do over a window of its own; only the
  // mouse-transparent ones above pass them to the dialog.
  if (!widget->testAttribute(Qt::WA_TransparentForMouseEvents)) {
    widget->setAttribute(Qt::WA_NoMousePropagation);
  }
  // Every control gets the property, labels and group boxes included; ConnectNotifications and
  // GetDlgItem depend on it.
  widget->setProperty(kControlIdProperty, static_cast<int>(control.Id));
  return widget;
}

// The notifications are connected after the widget has its first text, so building a dialog
// sends none.
void ConnectNotifications(TemplateDialog* dialog, QWidget* widget) {
  const int id = GetDlgCtrlID(widget);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    // clicked follows the user's clicks and click(), not setChecked, so SetCheck sends no command.
    // With the dialog as context object, the connections in this function end when the dialog
    // does.
    QObject::connect(button, &QAbstractButton::clicked, dialog,
                     [dialog, id, button] { dialog->Command(id, kBnClicked, button); });
  } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    // textChanged also fires for changes made by code, so a SetWindowText from inside the
    // procedure re-enters it with kEnChange before returning.
    QObject::connect(line, &QLineEdit::textChanged, dialog,
                     [dialog, id, line] { dialog->Command(id, kEnChange, line); });
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
    QObject::connect(plain, &QPlainTextEdit::textChanged, dialog,
                     [dialog, id, plain] { dialog->Command(id, kEnChange, plain); });
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    // activated reports the user's choice, even of the item already selected. ComboSetCurSel does
    // not trigger it.
    QObject::connect(combo, &QComboBox::activated, dialog,
                     [dialog, id, combo] { dialog->Command(id, kCbnSelChange, combo); });
    // Null unless the combo box is editable. textEdited covers typing alone, so setting the text
    // from code sends no kCbnEditChange.
    if (QLineEdit* inner = combo->lineEdit()) {
      QObject::connect(inner, &QLineEdit::textEdited, dialog,
                       [dialog, id, combo] { dialog->Command(id, kCbnEditChange, combo); });
    }
  } else if (auto* list = AsList(widget)) {
    // Only a double click on a row: one on the empty space below the rows has no index.
    QObject::connect(
        list, &QAbstractItemView::doubleClicked, dialog,
        [dialog, id, list](const QModelIndex& index) {
          // Lives on the stack for the length of the call: the procedure has to copy what it wants
          // to keep.
          ControlNotification notification{list, id, kNmDblClk, index.row(), index.column()};
          dialog->Dispatch(kWmNotify, static_cast<WParam>(id),
                           reinterpret_cast<LParam>(&notification));
        });
  }
}

QWidget* FirstFocusable(QWidget* dialog) {
  for (QWidget* child : DescendantWindows(dialog)) {
    // Skips the inner widgets of controls, along with controls whose id is 0.
    if (GetDlgCtrlID(child) == 0) continue;
    // isHidden is asked rather than isVisible because the dialog is not on screen yet at this
    // point, and none of its children would count as visible.
    if (child->isEnabled() && !child->isHidden() && (child->focusPolicy() & Qt::TabFocus)) {
      return child;
    }
  }
  return nullptr;
}

}  // namespace

// Takes the average letter width from the 52 letters, rounded to the nearest pixel. An extent of
// 340 gives 340 / 26 = 13, and (13 + 1) / 2 = 7 for a true average of about 6.5.
DialogBaseUnits BaseUnitsFromFont(int extent_of_52_letters, int height) {
  return {(extent_of_52_letters / 26 + 1) / 2, height};
}

// Multiplies in 64 bits and rounds halves away from zero: MulDiv(-5, 3, 2) is -7.5, computed as
// (15 + 1) / 2 = 8 and returned as -8. A zero denominator gives 0.
int MulDiv(int value, int numerator, int denominator) {
  if (denominator == 0) return 0;
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = std::llabs(denominator) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  const long long magnitude = (std::llabs(product) + half) / std::llabs(denominator);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// With units {6, 13}, x = 7 becomes 10.5, rounded to 11, and a height of 14 becomes 22.75, rounded
// to 23.
PixelRect DialogUnitsToPixels(int x, int y, int width, int height, DialogBaseUnits units) {
  return {MulDiv(x, units.X, 4), MulDiv(y, units.Y, 8), MulDiv(width, units.X, 4),
          MulDiv(height, units.Y, 8)};
}

// Font height plus 8 pixels, but no more than the template allows: a font of 16 gives 24 in a
// template height of 100, and 12 in one of 12.
int ClosedComboHeight(int font_height, int template_height) {
  return std::min(font_height + 8, template_height);
}

// Returns the dialog built but not shown, after the procedure has handled its setup messages;
// param reaches it as the LParam of kWmInitDialog. Without a template or a procedure the result is
// null.
QDialog* CreateDialogFromTemplate(const resources::DialogTemplate* dialog_template, QWidget* owner,
                                  DialogProc procedure, LParam param) {
  if (dialog_template == nullptr || procedure == nullptr) return nullptr;
  auto* dialog = new TemplateDialog(owner, procedure);
  // CustomizeWindowHint turns off Qt's default decorations, so the title bar and its buttons
  // appear only where the template's style asks for them.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
  // In Win32 the caption style is made of two bits, one of them the plain border, so the whole
  // mask has to match.
  if ((dialog_template->Style & style::kCaption) == style::kCaption) flags |= Qt::WindowTitleHint;
  if ((dialog_template->Style & style::kSysMenu) != 0) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  }
  if ((dialog_template->Style & style::kMinimizeBox) != 0) flags |= Qt::WindowMinimizeButtonHint;
  dialog->setWindowFlags(flags);
  dialog->setWindowTitle(ToQString(dialog_template->Caption));
  // Must come before the measuring and the controls: the base units are taken from this font, and
  // the children inherit it.
  dialog->setFont(QFont(ToQString(dialog_template->FontName), dialog_template->FontPointSize));

  const QFontMetrics metrics(dialog->font());
  const DialogBaseUnits units =
      BaseUnitsFromFont(metrics.horizontalAdvance(
                            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")),
                        metrics.height());
  const PixelRect client =
      DialogUnitsToPixels(0, 0, dialog_template->Width, dialog_template->Height, units);
  // The size is that of the client area without the frame, and fixing it keeps the user from
  // resizing the dialog.
  dialog->setFixedSize(client.Width, client.Height);

  std::vector<QWidget*> controls;
  for (const resources::ControlTemplate& control : dialog_template->Controls) {
    QWidget* widget = MakeControl(dialog, control, units);
    const PixelRect r =
        DialogUnitsToPixels(control.X, control.Y, control.Width, control.Height, units);
    const resources::PixelImage* icon =
        control.Kind == ControlKind::Icon ? resources::FindImage(control.Image) : nullptr;
    if (icon != nullptr) {
      // An icon control takes the size of its icon.
      widget->setGeometry(r.X, r.Y, icon->Width, icon->Height);
    } else if (control.Kind == ControlKind::ComboBox) {
      // A combo box's height in the template is that of its dropped-down list; the closed box
      // is as high as its font makes it.
      widget->setGeometry(r.X, r.Y, r.Width, ClosedComboHeight(metrics.height(), r.Height));
    } else {
      widget->setGeometry(r.X, r.Y, r.Width, r.Height);
    }
    // Showing a child of a hidden dialog just marks it to appear together with the dialog.
    widget->setVisible((control.Style & style::kVisible) != 0);
    widget->setEnabled((control.Style & kDisabledStyle) == 0);
    controls.push_back(widget);
  }
  // A second pass, so that all controls exist before the first notification can reach the
  // procedure.
  for (QWidget* widget : controls) ConnectNotifications(dialog, widget);

  // The window exists (with its frame) before the procedure sees WM_INITDIALOG, so it can be
  // measured and placed there.
  (void)dialog->winId();

  QPointer<TemplateDialog> alive(dialog);
  dialog->Dispatch(kWmSetFont, 0, 0);
  // A nonzero answer asks for the focus to go to the first tab-stop control. Zero means that the
  // procedure has placed the focus itself, and it is left alone.
  const MessageResult focus_default = dialog->Dispatch(kWmInitDialog, 0, param);
  if (alive && focus_default != 0) {
    if (QWidget* first = FirstFocusable(dialog)) first->setFocus(Qt::OtherFocusReason);
  }
  return dialog;
}

// Blocks until the procedure calls EndDialog and returns the result given there, or -1 when no
// dialog could be created. The dialog is deleted before the return, so pointers to it or its
// controls end here.
MessageResult RunModalDialog(const resources::DialogTemplate* dialog_template, QWidget* owner,
                             DialogProc procedure, LParam param) {
  auto* dialog = static_cast<TemplateDialog*>(
      CreateDialogFromTemplate(dialog_template, owner, procedure, param));
  if (dialog == nullptr) return -1;
  // A procedure may end the dialog while handling kWmInitDialog; it is then never shown and goes
  // straight to the teardown.
  if (!dialog->Ended()) {
    dialog->setModal(true);
    dialog->show();
    // A dialog ended while it was shown leaves the loop at once.
    if (!dialog->Ended()) dialog->QDialog::exec();
  }
  // Read before kWmDestroy is sent, so an EndDialog call made during that message no longer
  // changes the return value.
  const MessageResult result = dialog->Result();
  dialog->hide();
  // Sent while the dialog and its controls still exist, so the procedure can read them one last
  // time. The destructor sends the procedure nothing.
  dialog->Dispatch(kWmDestroy, 0, 0);
  delete dialog;
  return result;
}

// Only marks and hides the dialog, so the procedure can call it and carry on using its controls. A
// second call replaces the result.
void EndDialog(QDialog* dialog, MessageResult result) {
  if (auto* own = AsTemplateDialog(dialog)) own->End(result);
}

bool DialogEnded(const QDialog* dialog) {
  const auto* own = AsTemplateDialog(dialog);
  return own != nullptr && own->Ended();
}

// Returns at once; the procedure gets the message from the event loop later, in posting order. Qt
// owns the event and discards it if the dialog is deleted first.
void PostDialogMessage(QDialog* dialog, std::uint32_t message, WParam wparam, LParam lparam) {
  if (AsTemplateDialog(dialog) == nullptr) return;
  QCoreApplication::postEvent(dialog, new DialogMessageEvent(message, wparam, lparam));
}

MessageResult SendDialogMessage(QDialog* dialog, std::uint32_t message, WParam wparam,
                                LParam lparam) {
  auto* own = AsTemplateDialog(dialog);
  return own != nullptr ? own->Dispatch(message, wparam, lparam) : 0;
}

WindowHandle HandleOf(const QWidget* dialog) {
  const auto* own = AsTemplateDialog(dialog);
  return own != nullptr ? own->Handle() : nullptr;
}

QDialog* DialogOf(WindowHandle handle) {
  // Null is the handle of a dialog that got no hidden window. Such dialogs are not in the table,
  // so null matches none of them.
  if (handle == nullptr) return nullptr;
  for (const auto& [h, dialog] : g_dialogs) {
    if (h == handle) return dialog;
  }
  return nullptr;
}

QWidget* GetDlgItem(const QWidget* dialog, int id) {
  if (dialog == nullptr) return nullptr;
  for (QWidget* child : DescendantWindows(dialog)) {
    const QVariant value = child->property(kControlIdProperty);
    // The validity test matters for id 0: an unmarked widget's property would also convert to 0.
    // When controls share an id, the first one in depth-first order is returned.
    if (value.isValid() && value.toInt() == id) return child;
  }
  return nullptr;
}

// Gives 0 both for a widget without an id and for a control whose id is 0; IsTemplateControl tells
// the two apart.
int GetDlgCtrlID(const QWidget* widget) {
  if (widget == nullptr) return 0;
  const QVariant value = widget->property(kControlIdProperty);
  return value.isValid() ? value.toInt() : 0;
}

bool IsTemplateControl(const QWidget* widget) {
  return widget != nullptr && widget->property(kControlIdProperty).isValid();
}

// Lists each child followed by its own descendants, in child order, which for template controls is
// the order of the template. Child windows are left out with everything in them, so the controls
// of a dialog owned by this one are not found by its id lookups.
std::vector<QWidget*> DescendantWindows(const QWidget* window) {
  std::vector<QWidget*> result;
  if (window == nullptr) return result;
  for (QObject* child : window->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget == nullptr || widget->isWindow()) continue;
    result.push_back(widget);
    const std::vector<QWidget*> below = DescendantWindows(widget);
    result.insert(result.end(), below.begin(), below.end());
  }
  return result;
}

// Looks at direct children, with x and y relative to the parent. Where children overlap, the first
// in child order wins, and hidden or disabled ones count too. A point on no child gives the parent
// itself.
QWidget* ChildFromPoint(QWidget* parent, int x, int y) {
  if (parent == nullptr) return nullptr;
  for (QObject* child : parent->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget == nullptr || widget->isWindow()) continue;
    if (widget->geometry().contains(x, y)) return widget;
  }
  return parent;
}

void SetWindowText(QWidget* window, std::u16string_view text) {
  if (window == nullptr) return;
  const QString value = ToQString(text);
  // Tested before the widget classes, so a top-level widget of any kind gets a title.
  if (window->isWindow()) {
    window->setWindowTitle(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(window)) {
    button->setText(value);
  } else if (auto* label = qobject_cast<QLabel*>(window)) {
    label->setText(value);
  } else if (auto* line = qobject_cast<QLineEdit*>(window)) {
    line->setText(value);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(window)) {
    plain->setPlainText(value);
  } else if (auto* group = qobject_cast<QGroupBox*>(window)) {
    group->setTitle(value);
  } else if (auto* combo = qobject_cast<QComboBox*>(window)) {
    // A combo box that is not editable shows just its items, so a text for it is ignored.
    if (combo->isEditable()) combo->setEditText(value);
  } else if (auto* list = AsList(window)) {
    list->setHeaderLabels(ColumnTitles(text));
  } else {
    // Other controls, such as the date picker, keep the text as an unseen window title, where
    // GetWindowText finds it again.
    window->setWindowTitle(value);
  }
}

std::u16string GetWindowText(const QWidget* window) {
  if (window == nullptr) return {};
  if (window->isWindow()) return FromQString(window->windowTitle());
  if (auto* button = qobject_cast<const QAbstractButton*>(window))
    return FromQString(button->text());
  if (auto* label = qobject_cast<const QLabel*>(window)) return FromQString(label->text());
  if (auto* line = qobject_cast<const QLineEdit*>(window)) return FromQString(line->text());
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(window)) {
    return FromQString(plain->toPlainText());
  }
  if (auto* group = qobject_cast<const QGroupBox*>(window)) return FromQString(group->title());
  if (auto* combo = qobject_cast<const QComboBox*>(window))
    return FromQString(combo->currentText());
  if (const QTreeWidget* list = AsList(window)) {
    QStringList titles;
    const QTreeWidgetItem* header = list->headerItem();
    // Joins the header titles with the separator that ColumnTitles splits on, so a list's text can
    // be read, changed and set again.
    for (int i = 0; header != nullptr && i < list->columnCount(); ++i) {
      titles.push_back(header->text(i));
    }
    return FromQString(titles.join(QChar(resources::kColumnSeparator)));
  }
  return FromQString(window->windowTitle());
}

void EnableWindow(QWidget* window, bool enable) {
  if (window != nullptr) window->setEnabled(enable);
}

void SetFocus(QWidget* window) {
  if (window != nullptr) window->setFocus(Qt::OtherFocusReason);
}

void SetCheck(QWidget* button, bool checked) {
  // Ordinary push buttons are not checkable and are left unchanged.
  if (auto* box = qobject_cast<QAbstractButton*>(button); box != nullptr && box->isCheckable()) {
    box->setChecked(checked);
  }
}

bool IsChecked(const QWidget* button) {
  auto* box = qobject_cast<const QAbstractButton*>(button);
  return box != nullptr && box->isCheckable() && box->isChecked();
}

// Returns the index the item landed on, or -1 if the widget is no combo box. In a sorted box a
// later insertion can move the item, so item data should be set before more strings are added.
int ComboAddString(QWidget* combo_widget, std::u16string_view text) {
  auto* combo = qobject_cast<QComboBox*>(combo_widget);
  if (combo == nullptr) return -1;
  const QString value = ToQString(text);
  int index = combo->count();
  if (combo->property(kSortedProperty).toBool()) {
    // After every item that does not sort behind it.
    index = 0;
    // Relies on the items being in order already. With "apple" and "Pear" present, "banana" stops
    // at index 1; a text equal to an existing one goes behind it.
    while (index < combo->count() &&
           QString::compare(combo->itemText(index), value, Qt::CaseInsensitive) <= 0) {
      ++index;
    }
  }
  // Adding never selects: a combo box without a selection keeps none.
  const bool had_selection = combo->currentIndex() >= 0;
  combo->insertItem(index, value);
  // Qt makes the first item put into an empty combo box the current one, and this undoes it.
  if (!had_selection) combo->setCurrentIndex(-1);
  return index;
}

bool ComboSetItemData(QWidget* combo_widget, int index, std::uint32_t data) {
  auto* combo = qobject_cast<QComboBox*>(combo_widget);
  if (combo == nullptr || index < 0 || index >= combo->count()) return false;
  combo->setItemData(index, QVariant::fromValue(data), kItemDataRole);
  return true;
}

std::uint32_t ComboGetItemData(const QWidget* combo_widget, int index) {
  auto* combo = qobject_cast<const QComboBox*>(combo_widget);
  if (combo == nullptr || index < 0 || index >= combo->count()) return 0;
  // An item without data gives 0, the same as an invalid index.
  return combo->itemData(index, kItemDataRole).value<std::uint32_t>();
}

int ComboGetCount(const QWidget* combo_widget) {
  auto* combo = qobject_cast<const QComboBox*>(combo_widget);
  return combo != nullptr ? combo->count() : 0;
}

void ComboSetCurSel(QWidget* combo_widget, int index) {
  auto* combo = qobject_cast<QComboBox*>(combo_widget);
  if (combo == nullptr) return;
  // Any index outside the list, -1 included, clears the selection.
  combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

int ComboGetCurSel(const QWidget* combo_widget) {
  auto* combo = qobject_cast<const QComboBox*>(combo_widget);
  return combo != nullptr ? combo->currentIndex() : -1;
}

void EditSetSelection(QWidget* edit, int start, int end) {
  if (auto* line = qobject_cast<QLineEdit*>(edit)) {
    const int length = static_cast<int>(line->text().size());
    start = std::clamp(start, 0, length);
    end = std::clamp(end, 0, length);
    // Qt takes a start and a length. In a text of 5 characters, start 2 and end 99 become 2 and 5,
    // a length of 3. An end before the start gives a negative length, which selects backwards.
    line->setSelection(start, end - start);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(edit)) {
    QTextCursor cursor = plain->textCursor();
    // The count includes the document's closing paragraph mark, so an empty text counts 1 and its
    // last valid position is 0.
    const int length = cursor.document()->characterCount() - 1;
    cursor.setPosition(std::clamp(start, 0, length));
    cursor.setPosition(std::clamp(end, 0, length), QTextCursor::KeepAnchor);
    // textCursor returned a copy, so the selection takes effect only once it is set back.
    plain->setTextCursor(cursor);
  }
}

int ListGetRowCount(const QWidget* list_widget) {
  const QTreeWidget* list = AsList(list_widget);
  return list != nullptr ? list->topLevelItemCount() : 0;
}

int ListGetColumnCount(const QWidget* list_widget) {
  const QTreeWidget* list = AsList(list_widget);
  return list != nullptr ? list->columnCount() : 0;
}

int ListGetColumnWidth(const QWidget* list_widget, int column) {
  const QTreeWidget* list = AsList(list_widget);
  if (list == nullptr || column < 0 || column >= list->columnCount()) return 0;
  return list->columnWidth(column);
}

void ListSetColumnWidth(QWidget* list_widget, int column, int pixels) {
  QTreeWidget* list = AsList(list_widget);
  if (list == nullptr || column < 0 || column >= list->columnCount() || pixels < 0) return;
  list->setColumnWidth(column, pixels);
}

// Adds or removes rows at the end, so the rows that stay keep their texts. Going from 5 rows to 3
// removes row 4, then row 3.
void ListSetRowCount(QWidget* list_widget, int rows) {
  QTreeWidget* list = AsList(list_widget);
  if (list == nullptr || rows < 0) return;
  while (list->topLevelItemCount() > rows) {
    // Taking an item out of the tree passes its ownership to the caller, hence the delete.
    delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
  }
  if (list->topLevelItemCount() < rows) {
    QList<QTreeWidgetItem*> added;
    for (int i = list->topLevelItemCount(); i < rows; ++i) added.push_back(new QTreeWidgetItem());
    // The new rows go in as one batch, so the view handles a single insertion instead of one per
    // row.
    list->addTopLevelItems(added);
  }
}

void ListSetItemText(QWidget* list_widget, int row, int column, std::u16string_view text) {
  QTreeWidget* list = AsList(list_widget);
  // The column is checked here because an item would accept a text for a column the list does not
  // have. A bad row shows up as a null item below.
  if (list == nullptr || column < 0 || column >= list->columnCount()) return;
  QTreeWidgetItem* item = list->topLevelItem(row);
  if (item == nullptr) return;
  const QString value = ToQString(text);
  // Only a change repaints, so a refresh that finds the same texts costs nothing on screen.
  if (item->text(column) != value) item->setText(column, value);
}

// An empty result can mean an empty cell as well as a row or column outside the list.
std::u16string ListGetItemText(const QWidget* list_widget, int row, int column) {
  const QTreeWidget* list = AsList(list_widget);
  if (list == nullptr || column < 0 || column >= list->columnCount()) return {};
  const QTreeWidgetItem* item = list->topLevelItem(row);
  return item != nullptr ? FromQString(item->text(column)) : std::u16string{};
}

int ListGetSelectedRow(const QWidget* list_widget) {
  const QTreeWidget* list = AsList(list_widget);
  if (list == nullptr) return -1;
  const QList<QTreeWidgetItem*> selected = list->selectedItems();
  // When several rows are selected, this is the one Qt lists first, which need not be the topmost.
  return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.front());
}

void ListSelectRow(QWidget* list_widget, int row) {
  QTreeWidget* list = AsList(list_widget);
  if (list == nullptr) return;
  QTreeWidgetItem* item = list->topLevelItem(row);
  // A row outside the list, such as -1, is the way to deselect everything.
  if (item == nullptr) {
    list->clearSelection();
    return;
  }
  // Also makes the row the current one, so keyboard movement continues from there.
  list->setCurrentItem(item);
}

void ListSetItemToolTip(QWidget* list_widget, int row, int column, std::u16string_view text) {
  QTreeWidget* list = AsList(list_widget);
  if (list == nullptr || column < 0 || column >= list->columnCount()) return;
  QTreeWidgetItem* item = list->topLevelItem(row);
  if (item == nullptr) return;
  const QString value = ToQString(text);
  if (item->toolTip(column) != value) item->setToolTip(column, value);
}

std::u16string ListGetItemToolTip(const QWidget* list_widget, int row, int column) {
  const QTreeWidget* list = AsList(list_widget);
  if (list == nullptr || column < 0 || column >= list->columnCount()) return {};
  const QTreeWidgetItem* item = list->topLevelItem(row);
  return item != nullptr ? FromQString(item->toolTip(column)) : std::u16string{};
}

bool ListShowsEnd(const QWidget* list_widget) {
  const QTreeWidget* list = AsList(list_widget);
  if (list == nullptr) return false;
  const QScrollBar* bar = list->verticalScrollBar();
  return bar == nullptr || bar->value() >= bar->maximum();
}

void ListScrollToRow(QWidget* list_widget, int row) {
  QTreeWidget* list = AsList(list_widget);
  if (list == nullptr) return;
  if (QTreeWidgetItem* item = list->topLevelItem(row)) list->scrollToItem(item);
}

void SetClipboardText(std::u16string_view text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(ToQString(text));
}

QImage ImageFromResource(const resources::PixelImage& image) {
  // The format stores alpha unmultiplied, so each value from PixelAt goes in as it is. The result
  // has its own pixels and does not depend on the resource afterwards.
  QImage result(image.Width, image.Height, QImage::Format_ARGB32);
  for (int y = 0; y < image.Height; ++y) {
    for (int x = 0; x < image.Width; ++x) {
      result.setPixel(x, y, resources::PixelAt(image, x, y));
    }
  }
  return result;
}

// Integer halves: a window of 401 by 300 on a screen of 1920 by 1080 goes to (759, 390). A window
// wider than the screen gets a negative x and sticks out equally on both sides.
Point CenteredPosition(int screen_width, int screen_height, int width, int height) {
  return {(screen_width - width) / 2, (screen_height - height) / 2};
}

void CenterWindow(QWidget* window) {
  if (window == nullptr) return;
  QScreen* screen =
      window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QSize size = screen->geometry().size();
  // The frame is part of the measurement, and move() places the frame's corner too. The sizes are
  // right during kWmInitDialog because CreateDialogFromTemplate has created the native window by
  // then.
  const QRect frame = window->frameGeometry();
  const Point at = CenteredPosition(size.width(), size.height(), frame.width(), frame.height());
  window->move(at.X, at.Y);
  window->update();
}

void SetResizable(QDialog* dialog) {
  if (AsTemplateDialog(dialog) == nullptr) return;
  dialog->setMinimumSize(dialog->size());
  dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  dialog->setSizeGripEnabled(true);
}

PixelRect WindowRect(const QWidget* window) {
  if (window == nullptr) return {};
  if (window->isWindow()) return {0, 0, window->width(), window->height()};
  const QRect r = window->geometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

void MoveWindow(QWidget* window, const PixelRect& rect) {
  if (window == nullptr || window->isWindow()) return;
  window->setGeometry(rect.X, rect.Y, rect.Width, rect.Height);
}

}  // namespace orvanta::platform::gui
