#pragma once  // The main dialog's capture list and summary as texts, free of widgets: one row per
              // capture file during a capture (from the engine's snapshot) and after its stop
              // (from its report, the conversions and the files on disk).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureOptions.h"
#include "capture/CaptureReport.h"
#include "convert/ConversionDriver.h"
#include "session/ReportText.h"

namespace orvanta::dialogs {

/// The text of a string number (resources::feedback_string): the language file's or the
/// built-in one.
using TextOf = std::function<std::u16string(std::uint32_t number)>;
/// The size of the file at a path in bytes, -1 when there is none.
using session::FillIn;
using session::SizeOf;

/// The words of the state texts as the language file (or the built-in string table) has them.
[[nodiscard]] session::Words LanguageWords(const TextOf& text);

/// `n` in decimal with a comma between groups of three digits ("1,048,576").
[[nodiscard]] std::u16string GroupedNumber(std::uint64_t n);

/// One row of the capture list, one text per column, and the folder a double click opens.
struct CaptureFileRow {
  std::u16string Name;  // the file name, without its folder
  std::u16string Kind;
  std::u16string Size;   // bytes, grouped
  std::u16string State;  // whole, also the cell's tooltip where the column cuts it off
  std::u16string Folder;
  /// The program that made the file's connection: its command name, or why there is none
  /// ("(exited)"; empty during a capture while the lookup has not answered).
  std::u16string Program{};
  /// The program's tooltip: "EXE (PID, USER)"; empty without a program.
  std::u16string ProgramTip{};
  bool operator==(const CaptureFileRow&) const = default;
};

/// The capture list's columns, in their order.
enum CaptureColumn { kNameColumn, kKindColumn, kSizeColumn, kStateColumn, kProgramColumn };
inline constexpr int kCaptureColumns = 5;

/// The column titles: those of the list's key in the language file (`titles`, separated by
/// "|"), the Program column's from text kProgramColumn (`program_title`) when they lack it, as
/// a language file made before that column does.
[[nodiscard]] std::vector<std::u16string> CaptureColumnTitles(std::u16string_view titles,
                                                              std::u16string_view program_title);

/// The list's rows and the summary line below it.
struct CaptureFeedback {
  std::vector<CaptureFileRow> Rows;
  std::u16string Summary;
};

/// During a capture, from StreamCapturer::Snapshot: each file's bytes written so far and its
/// state: the first write failure ("incomplete: disk full after N bytes"), else "connection
/// closed" once its sender has closed or reset it, else "receiving" (with the share of the
/// expected size written, holes left out, when that size is known); its program once known.
/// The summary: the files and the datagrams so far.
[[nodiscard]] CaptureFeedback FeedbackDuringCapture(const capture::CaptureReport& snapshot,
                                                    const TextOf& text);

/// After the stop, from StreamCapturer::Report (the facts before the conversion), Conversions,
/// DecodedBodies, the capture's options and the files as the stop left them (`size_of`). Each
/// row's size is the file's final size on disk (empty when it is not there), and its state is
/// session::StateText in LanguageWords: what became of the file, what it lacks and why (a file
/// never written: its failure; a segment joined: "joined into V5.ts"; the joined file: where it
/// came from), and its program or why there is none. The summary: the files and how many are
/// incomplete (session::IncompleteCount), the datagrams, and when there were any the datagrams
/// the kernel dropped, the connections not recorded for their program and the encrypted
/// connections whose keys never came (with what to do about it).
[[nodiscard]] CaptureFeedback FeedbackAfterStop(const capture::CaptureReport& report,
                                                std::span<const convert::ConvertedFile> conversions,
                                                std::span<const convert::DecodedBody> bodies,
                                                const capture::CaptureOptions& options,
                                                std::uint64_t kernel_drops, const SizeOf& size_of,
                                                const TextOf& text);

}  // namespace orvanta::dialogs
