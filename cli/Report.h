#pragma once  // The report of a read or capture run: summary lines, JSON Lines rows, exit code.

// After the stop the engine's CaptureReport tells what each capture file received, and
// session::StoppedFiles what became of it. These functions turn that into the lines of the
// summary (each file's state in the words of the one English table the CLI speaks) and the rows
// of --report, and decide the exit code. They do no I/O.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureReport.h"
#include "session/ReportText.h"

namespace orvanta::cli {

/// Exit codes of orvanta-cli.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
/// The run finished, but a capture file is incomplete or datagrams or segments were dropped.
inline constexpr int kExitIncomplete = 3;

using session::FileOutcome;
/// One capture file as the report tells it.
using FileRow = session::StoppedFile;

/// The state texts' words as the command line says them.
[[nodiscard]] const session::Words& EnglishWords();

/// The summary line of one file: "  PATH: N bytes, STATE" for a file kept (N its size on disk),
/// "  PATH: STATE" for any other, STATE being session::StateText in EnglishWords. The program
/// that made the file's connection stands beside the path, "  PATH (curl): ...", or why there
/// is none, "  PATH (no program: exited): ..."; nothing when no lookup was made (a replay).
/// Numbers are grouped in thousands; control characters of the path, the program's name and
/// the URLs show as '?'.
[[nodiscard]] std::string FileLine(const FileRow& row, std::uint32_t delete_small_kb);

/// What a run counted besides the files.
struct RunTotals {
  /// The kernel's count of the frames it received and dropped (a live capture's counters at
  /// its close; 0 in a replay). One frame may have become several datagrams for the engine.
  std::uint64_t KernelFramesReceived = 0;
  /// A malformed input: what was wrong with it (empty when it was read to its end).
  std::string InputError;
  bool Interrupted = false;
};

/// The lines after the files: "F capture file(s), K kept, B bytes, from D datagrams" (B the
/// bytes kept on disk, D the datagrams handed to the engine), then only when not zero "I of F
/// files incomplete", "kernel: N of R frames dropped" (", R received" left out when the kernel
/// did not count them), "S segments (B bytes) dropped beyond the write window", "HTTP framing
/// lost on N connection(s): what followed was not followed", "J segmented stream(s) joined,
/// G with missing segments" (", G ..." only when not zero), "N encrypted connection(s) had no
/// key (start the program with SSLKEYLOGFILE set and pass the file with --keylog)", "N
/// connection(s) not recorded: other program" and "N connection(s) not recorded: program
/// unknown". Every number is grouped in thousands.
[[nodiscard]] std::vector<std::string> TotalsLines(const capture::CaptureTotals& totals,
                                                   std::span<const FileRow> rows,
                                                   const RunTotals& run = {});

/// One JSON object, on one line without its line break, for a file: path, kind, size (the
/// bytes captured: one past the highest written), expected_size (null when unknown),
/// expected_from ("content-length", "fin", "framing" or null), missing (the [start, end) pairs of
/// Missing(), file offsets of the capture before any conversion), missing_bytes, complete,
/// client and server ("a.b.c.d:port"), first_seen and last_seen (ISO 8601 UTC, null when never
/// seen), dropped_segments, dropped_bytes, failure (the cause in EnglishWords, null when none),
/// outcome (OutcomeName), size_on_disk (null when not there), sender_finished, reset, url (the
/// paired request's "http://host/path", null when not seen), http (the exchange's HTTP version:
/// "1.0", "1.1", "2", "3"; null when not known or not HTTP), stream (its HTTP/2 or HTTP/3
/// stream id, else null), tls ({"version", "cipher", "sni"} of the TLS connection it was
/// decrypted from, sni null when the client sent none; null for a plain connection), process
/// ({"pid", "name", "exe", "user", "exe_deleted"} of the local program that made the
/// connection, or null) and process_reason (why there is none: "exited", "not permitted",
/// "not local", "not visible", "busy", "failed", "replay", "not looked up"; null with a
/// process), process_user only when the socket's owner is known without its process,
/// framing_lost, body_damaged, and for
/// the stream kinds conversion ("converted", "failed" or "no-media") with conversion_error (null
/// but when it failed); for a joined file joined (true), track (the DASH representation id,
/// null for HLS), track_content ("video", "audio", ... as the manifest says, else null),
/// segments_joined and missing_segments (objects with the url and, where known, the missing
/// bytes of that resource as start and end); for a segment removed after the join joined_into
/// (the joined file's path).
[[nodiscard]] std::string FileJson(const FileRow& row);

/// One JSON object, on one line, for an encrypted connection whose content did not come out:
/// {"kind": "encrypted", "client", "server", "sni" (null when the client sent none), "bytes"
/// (the ciphertext seen), "reason" ("no key in the key log", ...)}.
[[nodiscard]] std::string EncryptedJson(const capture::EncryptedConnection& connection);

/// {"summary": {...}} on one line: datagrams (handed to the engine), kernel_drops and
/// kernel_received (the kernel's counters of frames, 0 in a replay), files, incomplete,
/// complete, kept, kept_bytes, dropped_segments, dropped_bytes, framing_lost (HTTP connections),
/// encrypted_without_key (TLS connections whose keys never came), not_recorded_other_program
/// (connections of programs not among those to record);
/// joined (the joined files) and joined_incomplete after framing_lost when any file was joined;
/// input_error (the malformed input's message, null when none), interrupted and exit_code (the
/// process's).
[[nodiscard]] std::string SummaryJson(const capture::CaptureTotals& totals,
                                      std::span<const FileRow> rows, const RunTotals& run,
                                      int exit_code);

/// kExitDone when every file is complete and nothing was dropped (by the kernel, or beyond a
/// file's write window); kExitIncomplete otherwise. TLS connections whose keys never came do
/// not count: they are no file that came out short, and the programs of a machine make such
/// connections all the time (a browser's background ones); the summary says how many there
/// were (encrypted_without_key), and each is a row of the report.
[[nodiscard]] int CompletenessExitCode(const capture::CaptureTotals& totals,
                                       std::span<const FileRow> rows);

}  // namespace orvanta::cli
