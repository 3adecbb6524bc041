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

namespace orvanta::dialogs {

/// The text of a string number (resources::feedback_string): the language file's or the
/// built-in one.
using TextOf = std::function<std::u16string(std::uint32_t number)>;
/// The size of the file at a path in bytes, -1 when there is none.
using SizeOf = std::function<std::int64_t(std::u16string_view path)>;

/// `text` with "%1" ... "%9" replaced by the arguments in that order; a mark without an argument,
/// and every other "%", stay as they are.
[[nodiscard]] std::u16string FillIn(std::u16string_view text,
                                    std::initializer_list<std::u16string_view> arguments);

/// `n` in decimal with a comma between groups of three digits ("1,048,576").
[[nodiscard]] std::u16string GroupedNumber(std::uint64_t n);

/// One row of the capture list, one text per column, and the folder a double click opens.
struct CaptureFileRow {
  std::u16string Name;  // the file name, without its folder
  std::u16string Kind;
  std::u16string Size;  // bytes, grouped
  std::u16string State;
  std::u16string Folder;
  bool operator==(const CaptureFileRow&) const = default;
};

/// The list's rows and the summary line below it.
struct CaptureFeedback {
  std::vector<CaptureFileRow> Rows;
  std::u16string Summary;
};

/// During a capture, from StreamCapturer::Snapshot: each file's bytes written so far and its
/// state: the first write failure ("incomplete: disk full after N bytes"), else "connection
/// closed" once its sender has closed or reset it, else "receiving" (with the share of the
/// expected size written, holes left out, when that size is known). The summary: the files and the
/// datagrams so far.
[[nodiscard]] CaptureFeedback FeedbackDuringCapture(const capture::CaptureReport& snapshot,
                                                    const TextOf& text);

/// After the stop, from StreamCapturer::Report (the facts before the conversion),
/// Conversions, the capture's options and the files as the stop left them (`size_of`). Each
/// row's size is the file's final size on disk, and its state is, first that applies:
/// - "no media (removed)" for a stream capture the conversion removed;
/// - "deleted (N KB or smaller)" for a file gone while small files were to be deleted;
/// - "no longer on disk" for any other file that is gone;
/// - "complete" when nothing is missing, else "incomplete: " with the bytes missing and the
///   ranges they fall in, and the first write failure, joined by "; ";
/// followed by "; not converted (error N)" for a stream capture whose conversion failed.
/// The summary: the files (and how many are incomplete), the datagrams, and the datagrams
/// the kernel dropped when there were any.
[[nodiscard]] CaptureFeedback FeedbackAfterStop(const capture::CaptureReport& report,
                                                std::span<const convert::ConvertedFile> conversions,
                                                const capture::CaptureOptions& options,
                                                std::uint64_t kernel_drops, const SizeOf& size_of,
                                                const TextOf& text);

}  // namespace orvanta::dialogs
