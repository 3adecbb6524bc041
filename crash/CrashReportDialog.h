#pragma once  // The crash report dialog (template 107): shows a fault, lets the user copy the
              // report, continue or end the program. Never translated or mirrored.

#include <cstdint>

#include "crash/CrashReport.h"
#include "platform/FaultGuard.h"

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

/// The report's facts of a fault caught by the guard.
[[nodiscard]] ReportFacts FactsOf(const platform::FaultInfo& fault);
/// The guard's filter: shows the report of `fault` with the faulting window's dialog (if it is
/// one) as owner, then answers Terminate exactly when LastCrashChoice is 2. A fault while a
/// report is open opens none and is answered from the previous choice.
platform::FaultDecision CrashReportFilter(const platform::FaultInfo& fault,
                                          platform::WindowHandle owner);
/// Makes the crash report the guard's filter.
void InstallCrashReport();

/// True while the report dialog is open.
[[nodiscard]] bool ReportShowing();
/// 1 continue, 2 terminate, 0 before any report, -1 when the last report could not be shown.
[[nodiscard]] std::int32_t LastCrashChoice();
/// The fault of the last report that was opened.
[[nodiscard]] const ReportFacts& SavedException();

}  // namespace orvanta::crash
