#pragma once  // Drives modal dialogs in widget tests: a step runs once the next event loop turns.

#include <QApplication>
#include <QDialog>
#include <QMetaObject>

#include <functional>
#include <utility>

namespace orvanta::test {

/// Runs `step` from the event loop that is running next (typically a modal dialog's, opened
/// after this call).
inline void WhenLoopRuns(std::function<void()> step) {
  QMetaObject::invokeMethod(qApp, std::move(step), Qt::QueuedConnection);
}

/// The modal dialog on top, or nullptr.
inline QDialog* TopModalDialog() {
  return qobject_cast<QDialog*>(QApplication::activeModalWidget());
}

}  // namespace orvanta::test
