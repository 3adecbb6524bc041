#pragma once  // The report of a read or capture run: summary lines, JSON Lines rows, exit code.

// After the stop the engine's CaptureReport tells what each capture file received; the run adds
// what became of the file (kept, deleted as small, removed for want of media) and its size on
// disk. These functions turn that into the lines of the summary and the rows of --report, and
// decide the exit code. They do no I/O.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureReport.h"

namespace orvanta::cli {

/// Exit codes of orvanta-cli.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
/// The run finished, but a capture file is incomplete or datagrams or segments were dropped.
inline constexpr int kExitIncomplete = 3;

/// What became of a capture file after the stop.
enum class FileOutcome : std::uint8_t {
  Kept,          // on disk (the stream kinds converted in place)
  DeletedSmall,  // deleted by the clean-up of small files
  NoMedia,       // a stream capture whose conversion yielded no media, removed
  NeverWritten,  // nothing of it ever reached the disk
  Gone,          // no longer there, for none of those reasons (removed by someone else)
  Joined,        // a segment removed after its bytes were joined into a stream's file
};
/// "kept", "deleted-small", "no-media", "never-written", "gone" or "joined".
[[nodiscard]] std::string_view OutcomeName(FileOutcome outcome);

/// One capture file as the report tells it.
struct FileRow {
  const capture::CaptureFileFacts* Facts = nullptr;  // never null
  FileOutcome Outcome = FileOutcome::Kept;
  std::int64_t SizeOnDisk = -1;  // after the conversion and clean-up; -1 when not there
  /// For the stream kinds: whether the conversion at the stop failed (the capture was kept as
  /// captured), and why.
  bool ConversionFailed = false;
  std::string ConversionError;
};

/// What became of a file: Kept when `size_on_disk` is at least 0; otherwise Joined when the
/// facts name the file it was joined into, NoMedia when the
/// conversion said so, NeverWritten when nothing was written, DeletedSmall when the clean-up
/// of small files was on, Gone else.
[[nodiscard]] FileOutcome OutcomeOf(const capture::CaptureFileFacts& facts,
                                    std::int64_t size_on_disk, bool no_media, bool delete_small);

/// "complete", or "incomplete: N bytes missing in K ranges" (for a joined stream "S segments
/// missing", after "; " when both) followed by "; " and the failure's
/// cause (FailureText) when a write failed, and "; S segments (B bytes) dropped beyond the
/// write window" when there were any. N and B are grouped in thousands.
[[nodiscard]] std::string CompletenessText(const capture::CaptureFileFacts& facts);

/// The summary line of one file: "  PATH: N bytes, " (the size on disk), "  PATH: deleted (K KB
/// or smaller), ", "  PATH: no media (removed), ", "  PATH: never written, ", "  PATH: gone, " or
/// "  PATH: joined into JOINED, ", for a joined file "joined from S segments of URL, " after its
/// size, then CompletenessText, then "; not converted (ERROR)" when the conversion failed. Control
/// characters of the path show as '?'.
[[nodiscard]] std::string FileLine(const FileRow& row, std::uint32_t delete_small_kb);

/// The lines after the files: "F capture file(s), K kept, B bytes, from D datagrams" (B the
/// bytes kept on disk), then only when not zero "I of F files incomplete", "kernel: N
/// datagrams dropped" (with " (R received)" when `kernel_received` is not zero; N and R in
/// plain digits), "S segments (B bytes) dropped beyond the write window", "HTTP framing lost on
/// N connection(s): what followed was not followed" and "J segmented stream(s) joined, G with
/// missing segments" (", G ..." only when not zero).
[[nodiscard]] std::vector<std::string> TotalsLines(const capture::CaptureTotals& totals,
                                                   const std::vector<FileRow>& rows,
                                                   std::uint64_t kernel_received = 0);

/// One JSON object, on one line without its line break, for a file: path, kind, size (the
/// bytes captured: one past the highest written), expected_size (null when unknown),
/// expected_from ("content-length", "fin", "framing" or null), missing (the [start, end) pairs of
/// Missing(), file offsets of the capture before any conversion), missing_bytes, complete,
/// client and server ("a.b.c.d:port"), first_seen and last_seen (ISO 8601 UTC, null when never
/// seen), dropped_segments, dropped_bytes, failure (FailureText, null when none), outcome
/// (OutcomeName), size_on_disk (null when not there), sender_finished, reset, url (the paired
/// request's "http://host/path", null when not seen), framing_lost, body_damaged, and for the
/// stream kinds conversion ("converted", "failed" or "no-media") with conversion_error (null but
/// when it failed); for a joined file joined (true), track (the DASH representation id, null
/// for HLS), segments_joined and missing_segments (objects with the url and, where known, the
/// missing bytes of that resource as start and end); for a segment removed after the join
/// joined_into (the joined file's path).
[[nodiscard]] std::string FileJson(const FileRow& row);

/// {"summary": {...}} on one line: datagrams, kernel_drops, kernel_received (the kernel's count
/// of datagrams received, 0 in a replay), files, incomplete, complete, kept, kept_bytes,
/// dropped_segments, dropped_bytes, framing_lost (HTTP connections), interrupted and exit_code;
/// joined (the joined files) and joined_incomplete after framing_lost when any file was joined.
[[nodiscard]] std::string SummaryJson(const capture::CaptureTotals& totals,
                                      const std::vector<FileRow>& rows, bool interrupted,
                                      int exit_code, std::uint64_t kernel_received = 0);

/// Files that are not Complete() among `rows`.
[[nodiscard]] std::uint64_t IncompleteCount(const std::vector<FileRow>& rows);

/// kExitDone when every file is complete and nothing was dropped (by the kernel, or beyond a
/// file's write window); kExitIncomplete otherwise.
[[nodiscard]] int CompletenessExitCode(const capture::CaptureTotals& totals,
                                       const std::vector<FileRow>& rows);

}  // namespace orvanta::cli
