#include "app/main/MainFlow.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "app/dialogs/DialogServices.h"
#include "app/dialogs/MainDialog.h"
#include "app/main/GuiStartup.h"
#include "app/main/ProgramSwitches.h"
#include "app/main/StartupRules.h"
#include "app/settings/SettingsFile.h"
#include "convert/ConverterToolkit.h"
#include "crash/CrashReportDialog.h"
#include "lang/LanguageFile.h"
#include "platform/EventLoop.h"
#include "platform/File.h"
#include "platform/ProgramPlaces.h"
#include "resources/ResourceIds.h"
#include "util/Utf16.h"

namespace orvanta::app {

std::u16string CommandLineText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text.push_back(' ');
    text += argv[i];
  }
  return util::FromUtf8(text);
}

settings::CaptureSettings& ProcessSettings() {
  static settings::CaptureSettings process_settings;
  return process_settings;
}

int RunProgram(int& argc, char** argv, const ProgramHooks& hooks) {
  ProgramSwitches command_line;
  command_line.Parse(CommandLineText(argc, argv));
  if (command_line.HasArgument(kVersionSwitch)) {
    std::printf("orvanta %s\n", ORVANTA_VERSION);
    return 0;
  }
  if (command_line.HasArgument(kHelpSwitch) || command_line.HasArgument(kShortHelpSwitch)) {
    std::fputs(ProgramUsageText(), stdout);
    return 0;
  }
  // Writing the language file shows no window, so it needs no display: without one, Qt's
  // offscreen platform stands in.
  const bool save_language_file = command_line.FindSwitch() >= 0;
  if (save_language_file && !platform::EnvironmentIsSet("DISPLAY") &&
      !platform::EnvironmentIsSet("WAYLAND_DISPLAY")) {
    platform::SetEnvironmentVariable("QT_QPA_PLATFORM", "offscreen");
  }

  // The error mode and the sockets library of other systems have no counterpart here.
  const std::unique_ptr<QApplication> application = LoadCommonControls(argc, argv);
  if (!application) return 1;

  // Qt has taken its own options out of the arguments by now.
  command_line.Parse(CommandLineText(argc, argv));
  if (command_line.FindSwitch() >= 0) {
    // Only the file being written is consulted: no settings, no language file, no window.
    constexpr std::int32_t kExcluded[] = {resources::kCrashReportDialog, 0};
    lang::LanguageFile& language = lang::ProcessLanguageFile();
    const std::u16string written = language.LanguageFilePath();
    language.Save(kExcluded);
    command_line.Clear();
    const platform::ProgramPlaces places = platform::CurrentProgramPlaces();
    const std::vector<std::u16string> candidates = platform::LanguageFileCandidates(places);
    std::u16string replaced;
    for (const std::u16string& candidate : candidates) {
      if (candidate != written && platform::PathExists(candidate)) {
        replaced = candidate;
        break;
      }
    }
    if (written.empty() || !platform::PathExists(written)) {
      std::fprintf(stderr, "orvanta: the language file %s could not be written\n",
                   written.empty() ? "(no folder for it is known)" : util::ToUtf8(written).c_str());
      return 1;
    }
    std::fputs(LanguageFileSavedText(written, replaced,
                                     replaced == platform::InstalledLanguageFile(places.ModulePath))
                   .c_str(),
               stdout);
    return 0;
  }

  lang::ProcessLanguageFile().Load();
  settings::CaptureSettings& settings = ProcessSettings();
  settings::LoadSettings(settings);
  // A fault in a handler opens the crash report from here on; the capture engine's hidden
  // window and readiness notifications run on the application's own loop; the converters let
  // pending events through during a stop, so the window repaints and ignores commands.
  crash::InstallCrashReport();
  const platform::EventLoop event_loop;
  const auto previous_pump = convert::SetMessagePumpHook([] { QCoreApplication::processEvents(); });
  {
    dialogs::DialogServices& services =
        hooks.Services != nullptr ? *hooks.Services : dialogs::SystemDialogServices();
    dialogs::MainDialog dialog(settings, services);
    settings.SaveFolder =
        EffectiveSaveFolder(settings.SaveFolder, platform::CurrentProgramPlaces());
    dialog.Settings = settings;
    if (hooks.BeforeModal) hooks.BeforeModal(dialog);
    static_cast<void>(dialog.DoModal(nullptr));
    settings = dialog.Settings;
    settings::SaveSettings(settings);
  }
  convert::SetMessagePumpHook(previous_pump);
  command_line.Clear();
  return 0;
}

}  // namespace orvanta::app
