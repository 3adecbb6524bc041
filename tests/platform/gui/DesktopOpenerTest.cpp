#include "platform/gui/DesktopOpener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/QtApplication.h"
#include "tests/support/TempDir.h"
#include "util/Utf16.h"

namespace orvanta::platform::gui {
namespace {

namespace fs = std::filesystem;

// PATH set to one folder for the test's lifetime.
class OnlyPath {
 public:
  explicit OnlyPath(const fs::path& folder) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~OnlyPath() { ::setenv("PATH", old_.c_str(), 1); }
  OnlyPath(const OnlyPath&) = delete;
  OnlyPath& operator=(const OnlyPath&) = delete;

 private:
  std::string old_;
};

// Processes events until `done` or about ten seconds passed (a readiness wait).
template <typename Done>
void PumpUntil(Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(DesktopOpener, RunsTheOpenerOnTheTargetAndTellsItsFailure) {
  test::Application();
  struct Case {
    const char* name;
    int exit_code;  // the opener's
    bool keep_focus;
    const char* target;
    const char* argument;  // what the opener gets; null: the absolute form of the target
  };
  const Case kCases[] = {
      {"opened", 0, false, "folder", nullptr},
      {"opened_keeping_the_focus", 0, true, "folder", nullptr},
      {"no_handler", 3, false, "folder", nullptr},
      {"action_failed", 4, true, "folder", nullptr},
      {"address_as_it_is", 4, false, "https://example.invalid/a b", "https://example.invalid/a b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path seen = dir.Path() / "seen";
    {
      std::ofstream script(dir.Path() / "xdg-open");
      script << "#!/bin/sh\nPATH=/usr/bin:/bin\n"
             << "{ printf '%s\\n' \"$1\"; printf 'startup=%s\\n' \"$DESKTOP_STARTUP_ID\";"
             << " printf 'token=%s\\n' \"$XDG_ACTIVATION_TOKEN\"; } > '" << seen.string()
             << ".new'\nmv '" << seen.string() << ".new' '" << seen.string() << "'\nexit "
             << c.exit_code << "\n";
    }
    ::chmod((dir.Path() / "xdg-open").c_str(), 0755);
    ::setenv("XDG_ACTIVATION_TOKEN", "from-our-own-start", 1);
    ::setenv("DESKTOP_STARTUP_ID", "our-own-startup", 1);
    std::optional<int> failure;
    QObject context;
    {
      OnlyPath path(dir.Path());
      const std::string target = std::string(c.target).find("://") == std::string::npos
                                     ? (dir.Path() / c.target).string()
                                     : c.target;
      EXPECT_TRUE(OpenWithDesktop(util::FromUtf8(target),
                                  {c.keep_focus, [&](int code) { failure = code; }, &context}));
    }
    PumpUntil([&] { return fs::exists(seen) && (c.exit_code == 0 || failure); });
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
    const std::string text = test::ReadText(seen);
    const std::string argument =
        c.argument != nullptr ? c.argument : (dir.Path() / c.target).string();
    EXPECT_TRUE(text.starts_with(argument + "\n")) << text;
    // Never the activation of this program's own start; a startup without time when the focus
    // is to stay.
    EXPECT_NE(text.find("token=\n"), std::string::npos) << text;
    if (c.keep_focus) {
      EXPECT_NE(text.find("_TIME0\n"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("startup=\n"), std::string::npos) << text;
    }
    if (c.exit_code != 0) {
      EXPECT_EQ(failure, c.exit_code);
    } else {
      EXPECT_FALSE(failure.has_value());
    }
  }
}

TEST(DesktopOpener, WithoutAnOpenerNothingStarts) {
  test::Application();
  test::TempDir dir;
  OnlyPath path(dir.Path());
  bool failed = false;
  EXPECT_FALSE(OpenWithDesktop(dir.Text(), {false, [&](int) { failed = true; }, nullptr}));
  EXPECT_FALSE(OpenWithDesktop(u"", {false, [&](int) { failed = true; }, nullptr}));
  QCoreApplication::processEvents();
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace orvanta::platform::gui
