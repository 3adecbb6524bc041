#pragma once  // The crash report dialog (template 107): shows a fault, lets the user copy the
              // report, continue or end the program. Never translated or mirrored.

#include <cstdint>

#include "crash/CrashReport.h"

class QWidget;

namespace orvanta::crash {

inline constexpr std::int32_t kChoiceNone = 0;
inline constexpr std::int32_t kChoiceContinue = 1;
inline constexpr std::int32_t kChoiceTerminate = 2;
inline constexpr std::int32_t kChoiceNoDialog = -1;  // the dialog could not be created

/// Shows the report of `fault` modally above `owner` (may be null) and records the button that
/// closed it in LastCrashChoice. While a report is open, a further call shows nothing and leaves
/// LastCrashChoice as it is. Always returns 1: the guard's handler is to run.
int ShowCrashReport(const ReportFacts& fault, QWidget* owner);

/// True while the report dialog is open.
[[nodiscard]] bool ReportShowing();
/// 1 continue, 2 terminate, 0 before any report, -1 when the last report could not be shown.
[[nodiscard]] std::int32_t LastCrashChoice();
/// The fault of the last report that was opened.
[[nodiscard]] const ReportFacts& SavedException();

}  // namespace orvanta::crash
