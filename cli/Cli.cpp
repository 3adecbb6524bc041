#include "cli/Cli.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "capture/StartChecks.h"
#include "cli/CommandLine.h"
#include "cli/Report.h"
#include "convert/AsfPacketSizeFixup.h"
#include "convert/ConversionDriver.h"
#include "convert/HttpResponseDecoder.h"
#include "convert/RtspStreamDecoder.h"
#include "media/MediaFormat.h"
#include "platform/AddressText.h"
#include "platform/Console.h"
#include "platform/EventLoop.h"
#include "platform/File.h"
#include "platform/PacketCapture.h"
#include "platform/ProcessInfo.h"
#include "platform/ProgramLauncher.h"
#include "session/ProgramRun.h"
#include "session/ReportText.h"
#include "session/StreamCapturer.h"
#include "util/Paths.h"
#include "util/Utf16.h"

namespace orvanta::cli {
namespace {

constexpr std::uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order
constexpr std::uint32_t kProgressIntervalMs = 500;
constexpr std::uint32_t kPacketsPerProgressCheck = 1024;
// Writer threads of a replay (CaptureFiles::SetWriterThreads): 4 (on small.pcap 4 beat 3 and
// 2), fewer where the machine has fewer cores than that and the reading thread together.
std::size_t WriterThreads() {
  constexpr std::size_t kMost = 4;
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, kMost);
}
constexpr int kMaxDrainTurns = 1'000'000;
constexpr const char* kRepeatNotice =
    "\norvanta-cli: still converting the captured files; they are kept, please wait\n";

// The replay clock: the capture time of the packet being handled.
class ReplayTicks final : public platform::TickSource {
 public:
  std::uint32_t NowMs() override { return now_; }
  void Set(std::uint32_t now) { now_ = now; }

 private:
  std::uint32_t now_ = 0;
};

// Messages on the error stream, and a progress line that only a terminal gets.
class Console {
 public:
  Console(std::FILE* out, std::FILE* err)
      : out_(out),
        err_(err),
        progress_(err == stderr && platform::IsTerminal(platform::ConsoleStream::Error)) {}

  [[nodiscard]] bool ShowsProgress() const { return progress_; }
  void Progress(const std::string& line) {
    if (!progress_) return;
    std::fprintf(err_, "\r\033[K%s", line.c_str());
    std::fflush(err_);
    progress_shown_ = true;
  }
  void ClearProgress() {
    if (!progress_shown_) return;
    std::fprintf(err_, "\r\033[K");
    std::fflush(err_);
    progress_shown_ = false;
  }
  // `flush` false leaves the line in the stream's buffer for the next flush (a summary of
  // 20,000 files written line by line took 20,000 system calls).
  void Out(const std::string& line, bool flush = true) {
    ClearProgress();
    std::fprintf(out_, "%s\n", line.c_str());
    if (flush) std::fflush(out_);
  }
  // One line whatever the text quotes (a path may hold a line break).
  void Error(std::string line) {
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    ClearProgress();
    std::fflush(out_);  // what came before it first
    std::fprintf(err_, "orvanta-cli: %s\n", line.c_str());
    std::fflush(err_);
  }

 private:
  std::FILE* out_;
  std::FILE* err_;
  bool progress_;
  bool progress_shown_ = false;
};

// The name of a plain file's format; a file of no known format is what the stream captures
// are once converted, an ASF file.
const char* KindOfExtension(std::u16string_view path) {
  const media::MediaFormat* format = media::FormatOfPath(path);
  return (format != nullptr ? *format : media::FormatRecord(media::Format::Asf)).Name;
}

bool IsLast(const util::StringList& list, std::u16string_view path) {
  const auto last = list.Get(list.Count() - 1);
  return last && *last == path;
}

// The engine as the command line drives it: counts datagrams and reports each capture file
// as it starts.
class CliCapturer final : public session::StreamCapturer {
 public:
  CliCapturer(platform::TickSource& ticks, Console& console)
      : StreamCapturer(ticks), console_(console) {}

  void OnPacket(const std::uint8_t* datagram, int count) override {
    ++datagrams_;
    StreamCapturer::OnPacket(datagram, count);
    if (AllFiles().Count() != reported_) ReportNewFiles();
  }

  [[nodiscard]] std::uint64_t Datagrams() const { return datagrams_; }
  [[nodiscard]] const std::vector<std::u16string>& Started() const { return started_; }
  [[nodiscard]] const std::vector<const char*>& Kinds() const { return kinds_; }

  // Bytes in the files started so far (a file not yet written counts 0).
  [[nodiscard]] std::uint64_t BytesWritten() const {
    std::uint64_t total = 0;
    for (const auto& path : started_)
      total += std::max<std::int64_t>(0, platform::FileSizeOf(path));
    return total;
  }

 private:
  void ReportNewFiles() {
    for (; reported_ < AllFiles().Count(); ++reported_) {
      const auto path = AllFiles().Get(reported_);
      if (!path) continue;
      const char* kind = IsLast(RtspFiles(), *path)        ? "RTSP stream"
                         : IsLast(MmsHttpFiles(), *path)   ? "MMS-over-HTTP stream"
                         : IsLast(WmvStreamFiles(), *path) ? "Windows Media stream"
                                                           : KindOfExtension(*path);
      started_.emplace_back(*path);
      kinds_.push_back(kind);
      console_.Out("started " + util::ToUtf8(*path) + " (" + kind + ")");
    }
  }

  Console& console_;
  std::uint64_t datagrams_ = 0;
  std::int32_t reported_ = 0;
  std::vector<std::u16string> started_;
  std::vector<const char*> kinds_;
};

// The --report file, a file of the user's choosing, prepared before the run so that a bad
// path fails before any capture: it must not be the capture being read, and when it exists it
// must be a regular file (a symbolic link is refused, not followed). The report is written to a
// temporary file beside it, made at the start, and renamed over the path at the end, so that a
// run killed midway leaves the report before it whole (and the temporary file behind).
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile() {
    if (!temporary_.empty()) static_cast<void>(platform::DeletePath(temporary_));
  }

  // False (with the message given) when the path cannot take the report. `input` is the
  // capture being read, empty for a live capture.
  bool Open(Console& console, const std::string& path, const std::string& input) {
    path_ = path;
    const std::u16string target = util::FromUtf8(path);
    const platform::FileIdentity now = platform::IdentityOf(target, false);
    if (!input.empty() && now.SameFile(platform::IdentityOf(util::FromUtf8(input), true))) {
      return Refuse(console, "it is the capture being read");
    }
    if (now.Exists && !now.Regular) return Refuse(console, "not a regular file");
    // A name of its own beside the report: the process id, and a count for one that is taken.
    const std::u16string folder = util::FolderOfPath(target);
    const std::u16string name = target.substr(folder.empty() ? 0 : folder.size() + 1);
    platform::ErrorCode error = 0;
    for (int n = 0; n < kTemporaryNames && !file_.IsOpen(); ++n) {
      temporary_ = util::JoinPath(folder, u"." + name + u"." +
                                              util::DecimalText(platform::CurrentProcessId()) +
                                              u"-" + util::DecimalText(n) + u".tmp");
      file_ = platform::FileHandle::Open(temporary_, platform::OpenMode::CreateNewFile, &error);
      if (error != EEXIST) break;
    }
    if (!file_.IsOpen()) {
      temporary_.clear();
      return Refuse(console, platform::ErrorText(error));
    }
    return true;
  }
  [[nodiscard]] bool IsOpen() const { return file_.IsOpen(); }
  // The run did not start: the temporary file goes, and the report before it stays whole.
  void Discard() {
    file_.Close();
    if (!temporary_.empty()) static_cast<void>(platform::DeletePath(temporary_));
    temporary_.clear();
  }
  // Writes the lines, each ended by a line break, and puts the file in the report's place;
  // false (with the message given) when a write fails or the path names a file of
  // `capture_files` now (the capture made it meanwhile: it is left as it is).
  bool WriteAndClose(Console& console, const std::vector<std::string>& lines,
                     const std::deque<capture::CaptureFileFacts>& capture_files) {
    std::string text;
    for (const std::string& line : lines) text.append(line).push_back('\n');
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t written = file_.Write(std::span<const std::uint8_t>(bytes, text.size()));
    const platform::ErrorCode error = file_.LastError();
    file_.Close();
    if (written != static_cast<std::int64_t>(text.size()))
      return Refuse(console, platform::ErrorText(error != 0 ? error : ENOSPC));
    const std::u16string target = util::FromUtf8(path_);
    const platform::FileIdentity now = platform::IdentityOf(target, false);
    if (now.Exists && !now.Regular) return Refuse(console, "not a regular file");
    for (const capture::CaptureFileFacts& facts : capture_files) {
      if (now.SameFile(platform::IdentityOf(facts.Path, false)))
        return Refuse(console, "it is a capture file of this run, which is kept");
    }
    if (const platform::ErrorCode moved = platform::ReplacePath(temporary_, target); moved != 0)
      return Refuse(console, platform::ErrorText(moved));
    temporary_.clear();
    return true;
  }

 private:
  static constexpr int kTemporaryNames = 100;

  bool Refuse(Console& console, const std::string& why) {
    console.Error("cannot write the report " + path_ + ": " + why);
    return false;
  }

  std::string path_;
  std::u16string temporary_;  // made and not yet renamed; removed with the object
  platform::FileHandle file_;
};

// After the stop: every file the capture named, what it received and what became of it, then
// the totals; the same in the report file when one is asked for. Returns the exit code: the
// completeness code, kExitFailed when the input was malformed (`run.InputError`) or the report
// cannot be written; the report's summary holds the same code.
int FinishRun(Console& console, const CliCapturer& capturer, const capture::CaptureOptions& options,
              ReportFile& report_file, RunTotals run) {
  const capture::CaptureReport& report = capturer.Report();
  // A live capture's kernel counters, read when it closed.
  capture::CaptureTotals totals = report.Totals;
  totals.KernelDrops = std::max(totals.KernelDrops, capturer.LastKernelDrops());
  run.KernelFramesReceived = capturer.LastCaptureStatistics().Received;
  const std::vector<FileRow> rows =
      session::StoppedFiles(report, capturer.Conversions(), capturer.DecodedBodies(),
                            options.AutoDeleteSmallFiles != 0, &platform::FileSizeOf);
  for (const FileRow& row : rows) console.Out(FileLine(row, options.AutoDeleteFileSize), false);
  for (const std::string& line : TotalsLines(totals, rows, run)) console.Out(line);
  for (const std::string& line : run.ProgramLines) console.Out(line);
  // IPv6 datagrams are told apart only when some were ignored: the count says they were there.
  if (totals.Ipv6Ignored != 0) {
    console.Out("IPv6: " + capture::GroupedDecimal(totals.Ipv6Datagrams) + " datagrams, " +
                capture::GroupedDecimal(totals.Ipv6Ignored) +
                " of them ignored (not TCP, fragments, jumbograms or malformed headers)");
  }
  if (!run.InputError.empty()) console.Error(run.InputError);
  // Frames cut short lost bytes of whatever they carried, whether or not a file shows it.
  const int code = !run.InputError.empty() ? kExitFailed
                   : run.CutFrames != 0    ? kExitIncomplete
                                           : CompletenessExitCode(totals, rows);
  if (!report_file.IsOpen()) return code;
  std::vector<std::string> lines;
  lines.reserve(rows.size() + report.Encrypted.size() + 1);
  for (const FileRow& row : rows) lines.push_back(FileJson(row));
  for (const capture::EncryptedConnection& c : report.Encrypted) lines.push_back(EncryptedJson(c));
  lines.push_back(SummaryJson(totals, rows, run, code));
  return report_file.WriteAndClose(console, lines, report.Files) ? code : kExitFailed;
}

// Why capturing failed for want of the right, and the command that gives it; `detail` is the
// capture library's own words, when there are any.
std::string CaptureRightAdvice(const std::string& detail) {
  return "capturing needs root or the CAP_NET_RAW capability" +
         (detail.empty() ? std::string() : " (" + detail + ")") +
         "; give the program the capability once with: sudo setcap cap_net_raw=ep " +
         util::ToUtf8(platform::ModulePath());
}

// The save folder made, checked and locked for the run (capture::ClaimSaveFolder); a claim
// that holds nothing, with the message given, when a check fails.
capture::SaveFolderClaim ClaimFolder(Console& console, const Command& command,
                                     const std::string& capture_target) {
  const bool live = command.Kind != CommandKind::Read;
  const std::u16string folder = util::FromUtf8(command.Folder);
  const std::u16string prefix = util::FromUtf8(command.Prefix);
  capture::StartRequest request{folder, prefix, live,
                                !live || platform::LiveCapture().HoldsCaptureRight()};
  capture::StartFailure failure;
  capture::SaveFolderClaim claim = capture::ClaimSaveFolder(request, failure);
  using Kind = capture::StartFailure::Kind;
  const std::string reason = platform::ErrorText(failure.Error);
  switch (failure.What) {
    case Kind::None:
      break;
    case Kind::BadPrefix:
      console.Error(PrefixProblem(command.Prefix));
      break;
    case Kind::NoCaptureRight:
      console.Error("cannot start the capture on " + capture_target + ": " +
                    CaptureRightAdvice(""));
      break;
    case Kind::FolderNotCreated:
      console.Error("cannot create the folder " + command.Folder + ": " + reason);
      break;
    case Kind::FolderNotWritable:
      console.Error("cannot write into the folder " + command.Folder + ": " + reason);
      break;
    case Kind::FolderInUse: {
      std::string holder = failure.Holder.ProcessId == 0
                               ? std::string("a process that did not name itself")
                               : "process " + std::to_string(failure.Holder.ProcessId);
      if (!failure.Holder.ProcessName.empty())
        holder += ", " + util::ToUtf8(failure.Holder.ProcessName);
      console.Error("another capture writes into the folder " + command.Folder + " (" + holder +
                    "); choose another folder or stop that capture first");
      break;
    }
    case Kind::LockFailed:
      console.Error("cannot lock the folder " + command.Folder + ": " + reason);
      break;
  }
  return claim;
}

// An input of a replay that cannot be read at all: the message, and the report says so too
// (no file, and why). Returns kExitFailed.
int InputUnreadable(Console& console, ReportFile& report, const std::string& why) {
  console.Error(why);
  if (report.IsOpen()) {
    RunTotals run;
    run.InputError = why;
    static_cast<void>(report.WriteAndClose(console, {SummaryJson({}, {}, run, kExitFailed)}, {}));
  }
  return kExitFailed;
}

// The key logs and programs of the command: `inputs` is what the capture's start is to take.
session::CaptureInputs InputsOf(const Command& command) {
  return CaptureInputsOf(command, std::getenv("SSLKEYLOGFILE"));
}

int RunRead(const Command& command, Console& console) {
  ReportFile report;
  if (!command.ReportPath.empty() &&
      !report.Open(console, command.ReportPath, command.CapturePath)) {
    return kExitFailed;
  }
  platform::CaptureFileReader reader;
  platform::CaptureError error;
  if (!reader.Open(util::FromUtf8(command.CapturePath), error)) {
    return InputUnreadable(console, report, error.Text);
  }
  const session::CaptureInputs inputs = InputsOf(command);
  if (std::string problem = session::UnreadableKeyLog(inputs); !problem.empty()) {
    return InputUnreadable(console, report, problem);
  }
  capture::SaveFolderClaim folder = ClaimFolder(console, command, command.CapturePath);
  if (!folder.Held()) return kExitFailed;
  folder.Keep();
  if (std::string notice = KeyLogNotice(inputs.KeyLogs, session::kInputsTaken.KeyLogs);
      !notice.empty()) {
    console.Out(notice);
  }

  platform::StopSignals signals;
  ReplayTicks ticks;
  CliCapturer capturer(ticks, console);
  capturer.SetInputs(inputs);
  capturer.PrepareCapture(command.Options, util::FromUtf8(command.Folder),
                          util::FromUtf8(command.Prefix));
  // A pcapng may carry the keys of its TLS connections: read before the first datagram.
  if (const capture::EmbeddedSecrets embedded =
          capturer.ReadSecretsOf(util::FromUtf8(command.CapturePath));
      embedded.Lines > 0) {
    console.Out("TLS keys: " + capture::GroupedDecimal(embedded.Lines) +
                (embedded.Lines == 1 ? " secret" : " secrets") + " from the " +
                (embedded.Blocks == 1 ? "Decryption Secrets Block" : "Decryption Secrets Blocks") +
                " of " + command.CapturePath);
  }
  // No one reads the files before the stop of a replay: appends may be written in pieces.
  capturer.SetWriteCoalescing(true);
  // Flushes of held bytes go mostly to files still open (a replay of 2,000 downloads at once
  // spent most of its time opening and closing them): up to 4,096 kept, half the descriptors
  // this process may have.
  // Better still, the files are created and written by writer threads (the kernel's work on
  // them took most of the replay's time), which keep their files open.
  if (command.Options.KeepFilesOpened != 0 || !capturer.SetWriterThreads(WriterThreads())) {
    const std::int64_t open_limit = platform::OpenFileLimit();
    capturer.SetOpenFilesKept(
        static_cast<std::size_t>(std::clamp<std::int64_t>(open_limit / 2, 0, 4096)));
  }

  // The engine is handed what the sniffer hands it: the datagram, then zero bytes.
  std::array<std::uint8_t, capture::kReadBufferSize> buffer{};
  std::size_t previous = 0;
  platform::ReadResult result = platform::ReadResult::EndOfFile;
  int last_percent = -1;
  for (std::uint64_t packets = 0;; ++packets) {
    std::size_t count = 0;
    std::uint32_t time_ms = 0;
    result = reader.Read(std::span<std::uint8_t>(buffer.data(), platform::kMaxUdpDatagram), count,
                         time_ms, error);
    if (result != platform::ReadResult::Datagram) break;
    if (count < previous) std::memset(buffer.data() + count, 0, previous - count);
    previous = count;
    ticks.Set(time_ms);
    capturer.SetPacketTime(reader.LastTimestampUs());
    capturer.OnPacket(buffer.data(), static_cast<int>(count));
    if (packets % kPacketsPerProgressCheck == 0) {
      if (signals.Count() > 0) break;
      // A key log that grows while the replay runs is read on.
      capturer.FollowKeyLogs();
      if (console.ShowsProgress() && reader.FileSize() > 0) {
        const int percent = static_cast<int>(reader.BytesConsumed() * 100 / reader.FileSize());
        if (percent != last_percent) {
          console.Progress("reading " + command.CapturePath + ": " + std::to_string(percent) + "%");
          last_percent = percent;
        }
      }
    }
  }
  RunTotals run;
  run.Interrupted = signals.Count() > 0 && result == platform::ReadResult::Datagram;
  signals.SetRepeatNotice(kRepeatNotice);
  console.ClearProgress();
  if (run.Interrupted) console.Error("interrupted: stopping after the datagrams read so far");
  capturer.NoteSourceIpv6Dropped(reader.Ipv6Frames().Dropped);
  run.CutFrames = reader.FramesCut().Frames;
  run.SnapLength = reader.FramesCut().SnapLength;
  capturer.Stop();
  if (result == platform::ReadResult::Error) {
    run.InputError = command.CapturePath + " is malformed after " +
                     capture::GroupedDecimal(capturer.Datagrams()) + " datagrams (" + error.Text +
                     "); the files captured before that point were kept";
  }
  return FinishRun(console, capturer, command.Options, report, std::move(run));
}

struct LiveRun {
  platform::EventLoop* loop;
  CliCapturer* capturer;
  Console* console;
  session::ProgramRun* program;  // run: the program started; nullptr for capture
};

// How long a program still running at the stop has to end after SIGTERM before SIGKILL.
constexpr std::uint32_t kProgramGraceMs = 3000;
// How often the end of a program is looked for where the system gives no descriptor for it.
constexpr std::uint32_t kProgramPollMs = 100;

// The start messages of `run` about what this build does with the program's key log and
// process tree.
std::vector<std::string> ProgramRunNotices(const Command& command,
                                           const session::ProgramRun& program) {
  std::vector<std::string> lines;
  lines.push_back(
      session::kInputsTaken.KeyLogs
          ? "TLS keys: reading the key log " + program.KeyLogPath() + " (" + command.Program +
                "'s own, from SSLKEYLOGFILE)"
          : "TLS keys: " + command.Program + " writes its key log " + program.KeyLogPath() +
                ", which this build does not read yet: encrypted connections are not followed");
  if (!session::kInputsTaken.Programs) {
    lines.push_back(
        "programs: this build does not tell the programs of its connections apart "
        "yet, so every program's connections are recorded, not only " +
        command.Program + "'s");
  }
  return lines;
}

int RunCapture(const Command& command, Console& console) {
  session::CaptureInputs inputs = InputsOf(command);
  if (std::string problem = ProgramsProblem(inputs, session::kInputsTaken.Programs);
      !problem.empty()) {
    console.Error(problem);
    return kExitFailed;
  }
  std::uint32_t address = command.Address;
  if (!command.HasAddress) {
    const auto offered = OfferedAddresses(platform::LocalIpv4Addresses());
    if (offered.empty()) {
      console.Error(
          "no local IPv4 address to capture on other than 127.0.0.1; give one with "
          "--address");
      return 1;
    }
    address = offered.front();
  }
  const std::string address_text = command.Ipv6 ? platform::FormatIPv6Address(command.Address6)
                                                : platform::FormatIPv4Address(address);
  capture::SaveFolderClaim folder = ClaimFolder(console, command, address_text);
  if (!folder.Held()) return 1;
  ReportFile report;
  if (!command.ReportPath.empty() && !report.Open(console, command.ReportPath, {})) return 1;

  // run: the key log and the program's process (held before its exec) before the capture.
  const auto launcher = platform::OpenProgramLauncher();
  std::optional<session::ProgramRun> program;
  if (command.Kind == CommandKind::Run) {
    program.emplace(*launcher);
    session::ProgramRunRequest request;
    request.Program = command.Program;
    request.Arguments = command.ProgramArguments;
    request.User = platform::RunAsInvokingUser(std::getenv("SUDO_UID"), std::getenv("SUDO_GID"));
    request.KeepKeyLog = command.KeepKeyLog;
    request.RuntimeFolder = std::getenv("XDG_RUNTIME_DIR");
    std::string problem = program->Prepare(request);
    if (problem.empty()) problem = program->Launch();
    if (!problem.empty()) {
      console.Error(problem);
      report.Discard();
      return kExitFailed;
    }
    program->AddTo(inputs);
  }

  platform::EventLoop loop;
  platform::StopSignals signals;
  CliCapturer capturer(platform::SystemTicks(), console);
  capturer.ReceiveBufferSize = static_cast<std::int32_t>(command.BufferKb * 1024);
  // The key logs are taken; the programs are where the engine is to keep to them.
  capturer.SetInputs(inputs);
  const bool started =
      command.Ipv6
          ? capturer.StartCapture(command.Options, command.Address6, util::FromUtf8(command.Folder),
                                  util::FromUtf8(command.Prefix))
          : capturer.StartCapture(command.Options, address, util::FromUtf8(command.Folder),
                                  util::FromUtf8(command.Prefix));
  if (!started) {
    const auto& failure = capturer.LastStartError();
    std::string cause = failure.Text;
    if (failure.What == platform::CaptureError::Kind::NoPermission)
      cause = CaptureRightAdvice(failure.Text);
    console.Error("cannot start the capture on " + address_text + ": " + cause);
    // Nothing of the failed start stays: the folders it made go with the claim, the held
    // program ends unstarted and its key log goes.
    if (program) static_cast<void>(program->Finish(0));
    report.Discard();
    return 1;
  }
  folder.Keep();
  if (program) {
    for (const std::string& line : ProgramRunNotices(command, *program)) console.Out(line);
  } else if (std::string notice = KeyLogNotice(inputs.KeyLogs, session::kInputsTaken.KeyLogs);
             !notice.empty()) {
    console.Out(notice);
  }
  console.Out("capturing on " + address_text + " into " + command.Folder +
              (command.Seconds != 0 ? " for " + std::to_string(command.Seconds) + " s" : "") +
              (program ? "; stops when " + command.Program + " ends or at Ctrl-C"
                       : std::string("; Ctrl-C stops")));
  std::vector<std::string> program_lines;
  std::string program_problem;
  if (program) {
    if (program_problem = program->Release(); !program_problem.empty()) {
      program_lines = program->Finish(0);
    } else {
      console.Out(
          "started " + command.Program + " (pid " + std::to_string(program->Pid()) + ") as " +
          platform::RunAsInvokingUser(std::getenv("SUDO_UID"), std::getenv("SUDO_GID")).Name);
    }
  }

  LiveRun run{&loop, &capturer, &console, program ? &*program : nullptr};
  signals.OnSignal([](void* r) { static_cast<LiveRun*>(r)->loop->Quit(0); }, &run);
  // The program's end stops the run: its descriptor turns readable, or a poll sees it.
  const auto program_ended = [](void* r) {
    auto* live = static_cast<LiveRun*>(r);
    if (live->program->Ended()) live->loop->Quit(0);
  };
  std::optional<platform::ReadinessWatch> program_watch;
  platform::Timer program_poll(program_ended, &run);
  if (program && program_lines.empty()) {
    if (program->ExitDescriptor() >= 0) {
      program_watch.emplace(program->ExitDescriptor(), program_ended, &run);
    } else {
      program_poll.Start(kProgramPollMs, true);
    }
  }
  platform::Timer limit([](void* r) { static_cast<LiveRun*>(r)->loop->Quit(0); }, &run);
  if (command.Seconds != 0) limit.Start(command.Seconds * 1000u, false);
  platform::Timer progress(
      [](void* r) {
        auto* live = static_cast<LiveRun*>(r);
        live->console->Progress(
            capture::GroupedDecimal(live->capturer->Datagrams()) + " datagrams, " +
            capture::GroupedDecimal(live->capturer->Started().size()) + " streams, " +
            capture::GroupedDecimal(live->capturer->BytesWritten()) + " bytes written");
      },
      &run);
  if (console.ShowsProgress()) progress.Start(kProgressIntervalMs, true);
  // A program that failed to start ended the run before it began.
  if (signals.Count() == 0 && (!program || (program_lines.empty() && !program->Ended())))
    loop.Run();
  progress.Stop();
  limit.Stop();
  program_poll.Stop();
  program_watch.reset();
  // At Ctrl-C or the time limit the program is asked to end first, so that what it sends as
  // it ends is captured too.
  if (program && program_lines.empty()) program->StopProgram(kProgramGraceMs);
  // What the kernel already holds was captured before the stop: read it before closing.
  // Each turn reads what the queued notifications ask for; two quiet turns end it.
  for (int quiet = 0, turn = 0; quiet < 2 && turn < kMaxDrainTurns; ++turn) {
    const std::uint64_t before = capturer.Datagrams();
    loop.ProcessPending();
    quiet = capturer.Datagrams() == before ? quiet + 1 : 0;
  }

  signals.SetRepeatNotice(kRepeatNotice);
  console.ClearProgress();
  capturer.Stop();
  // The key log goes once the capture has read it for the last time; a program that made
  // encrypted connections without writing a key is said to have ignored it.
  if (program && program_lines.empty()) {
    const bool ignored = session::KeyLogIgnored(capturer.Report().Totals.EncryptedWithoutKey,
                                                program->KeyLogBytes(), false);
    program_lines = program->Finish(kProgramGraceMs);
    if (ignored) program_lines.push_back(session::KeyLogIgnoredText(command.Program));
  }
  RunTotals totals;
  totals.ProgramLines = std::move(program_lines);
  // A program that could not start failed the run (said after the summary, as a malformed
  // input is).
  totals.InputError = std::move(program_problem);
  return FinishRun(console, capturer, command.Options, report, std::move(totals));
}

int RunConvert(const Command& command, Console& console) {
  convert::RtspStreamDecoder rtsp;
  convert::HttpResponseDecoder mms;
  convert::AsfPacketSizeFixup fixup;
  convert::StreamConverter* converter = nullptr;
  switch (command.ConvertProtocol) {
    case Protocol::Rtsp:
      converter = &rtsp;
      break;
    case Protocol::Mms:
      converter = &mms;
      break;
    case Protocol::WmvStream:
      converter = &fixup;
      break;
    case Protocol::None:
      return 2;
  }
  int status = 0;
  for (const auto& file : command.Files) {
    const std::u16string path = util::FromUtf8(file);
    if (!platform::PathExists(path) || platform::IsDirectory(path)) {
      console.Error("cannot convert " + file + ": no such file");
      status = 1;
      continue;
    }
    const std::int32_t result = convert::ConvertFileInPlace(*converter, path);
    if (result != 0) {
      console.Error("cannot convert " + file + ": " + platform::ErrorText(result) +
                    " (the captured bytes were kept)");
      status = 1;
      continue;
    }
    const std::int64_t size = platform::FileSizeOf(path);
    console.Out(
        "converted " + file + ": " +
        capture::GroupedDecimal(static_cast<std::uint64_t>(std::max<std::int64_t>(0, size))) +
        " bytes");
  }
  return status;
}

int RunAddresses(Console& console) {
  const auto offered = OfferedAddresses(platform::LocalIpv4Addresses());
  const auto offered6 = OfferedIpv6Addresses(platform::LocalIpv6Addresses());
  if (offered.empty()) console.Error("no local IPv4 address other than 127.0.0.1");
  for (std::uint32_t address : offered) console.Out(platform::FormatIPv4Address(address));
  for (const auto& address : offered6) console.Out(platform::FormatIPv6Address(address));
  return 0;
}

}  // namespace

std::vector<std::uint32_t> OfferedAddresses(std::vector<std::uint32_t> local) {
  std::vector<std::pair<std::string, std::uint32_t>> rows;
  for (std::uint32_t address : local) {
    if (address == 0 || address == kLoopback) continue;
    rows.emplace_back(platform::FormatIPv4Address(address), address);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint32_t> offered;
  for (const auto& row : rows) offered.push_back(row.second);
  return offered;
}

std::vector<platform::Ipv6Address> OfferedIpv6Addresses(std::vector<platform::Ipv6Address> local) {
  const platform::Ipv6Address unspecified{};
  const auto loopback = platform::ParseIPv6Address("::1");
  std::vector<std::pair<std::string, platform::Ipv6Address>> rows;
  for (const auto& address : local) {
    if (address == unspecified || address == loopback) continue;
    rows.emplace_back(platform::FormatIPv6Address(address), address);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<platform::Ipv6Address> offered;
  for (const auto& row : rows) offered.push_back(row.second);
  return offered;
}

int RunCli(std::span<const std::string_view> arguments, std::FILE* out, std::FILE* err) {
  Console console(out, err);
  (void)platform::RaiseOpenFileLimit();
  const ParseResult parsed = ParseCommandLine(arguments);
  if (!parsed.Ok) {
    console.Error(parsed.Error + " (see orvanta-cli --help)");
    return 2;
  }
  const Command& command = parsed.Parsed;
  switch (command.Kind) {
    case CommandKind::Help:
      std::fputs(CommandUsageText(command.HelpTopic).c_str(), out);
      return 0;
    case CommandKind::Version:
      std::fprintf(out, "orvanta-cli %s\n", ORVANTA_VERSION);
      return 0;
    case CommandKind::Read:
      return RunRead(command, console);
    case CommandKind::Capture:
    case CommandKind::Run:
      return RunCapture(command, console);
    case CommandKind::Convert:
      return RunConvert(command, console);
    case CommandKind::Addresses:
      return RunAddresses(console);
  }
  return 2;
}

}  // namespace orvanta::cli
