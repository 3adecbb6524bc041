#pragma once  // The one QApplication a widget test needs, made on first use.

#include <QApplication>

namespace orvanta::test {

inline QApplication& Application() {
  static int argc = 1;
  static char name[] = "orvanta-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* made = new QApplication(argc, argv);
    return made;
  }();
  return *app;
}

}  // namespace orvanta::test
