#include "capture/StreamCapturer.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <unordered_map>
#include <utility>

#include "capture/PacketInfo.h"
#include "capture/SequenceSpace.h"
#include "capture/StreamClassifier.h"
#include "convert/ConversionDriver.h"

namespace orvanta::capture {

StreamCapturer::StreamCapturer(platform::TickSource& ticks, platform::CaptureOpener& opener)
    : PacketSniffer(opener), ticks_(ticks) {}

StreamCapturer::~StreamCapturer() {
  AllFiles().Clear();
  WmvStreamFiles().Clear();
  MmsHttpFiles().Clear();
  RtspFiles().Clear();
  engine_.Streams().Clear();
}

bool StreamCapturer::StartCapture(const CaptureOptions& options, std::uint32_t local_address,
                                  std::u16string_view save_folder,
                                  std::u16string_view filename_prefix) {
  PrepareCapture(options, save_folder, filename_prefix);
  SnifferParams params{};
  params.LocalAddress = local_address;
  params.Mode = kRawSocketMode;
  return PacketSniffer::Start(params);
}

bool StreamCapturer::StartCapture(const CaptureOptions& options,
                                  const platform::Ipv6Address& local_address,
                                  std::u16string_view save_folder,
                                  std::u16string_view filename_prefix) {
  PrepareCapture(options, save_folder, filename_prefix);
  SnifferParams params{};
  params.Ipv6 = 1;
  params.LocalAddress6 = local_address;
  params.Mode = kRawSocketMode;
  return PacketSniffer::Start(params);
}

void StreamCapturer::Stop() {
  // The capture closes first, so no classifier call can reopen a file during the stop; every
  // file is closed before a converter renames and rewrites it; the size test sees the
  // converted files.
  PacketSniffer::Stop();
  // Everything below was done by the stop that took the report: nothing to do again.
  if (stopped_) return;
  stopped_ = true;
  // A live capture's kernel counters are read as it closes; a replay has none and keeps what
  // its reader noted.
  if (LastKernelDrops() != 0) NoteKernelDrops(LastKernelDrops());
  if (LastIpv6Frames().Frames != 0) source_ipv6_dropped_ = LastIpv6Frames().Dropped;
  CloseStreams();
  // The report takes the facts over rather than copying them (at 20,000 files a copy was a
  // seventh of a replay's memory).
  report_.Totals = Totals();
  report_.Files = files_.TakeFacts();
  conversions_ =
      convert::ConvertCapturedFiles(RtspFiles(), MmsHttpFiles(), WmvStreamFiles(), &AllFiles());
  // Chunked and compressed bodies were written as they came: decoded in place to their media.
  std::vector<convert::HttpBodyFile> bodies;
  for (CodedBody& body : engine_.Exchanges().TakeCodedBodies())
    bodies.push_back({std::move(body.Path), body.Chunked, body.Coding});
  decoded_bodies_ = convert::DecodeHttpBodies(bodies);
  for (const convert::DecodedBody& body : decoded_bodies_) {
    if (body.Outcome == convert::BodyOutcome::Decoded) continue;
    for (CaptureFileFacts& facts : report_.Files) {
      if (facts.Path != body.Path || facts.BodyDamaged) continue;
      if (facts.Complete()) --report_.Totals.IncompleteFiles;
      facts.BodyDamaged = true;
      ++report_.Totals.IncompleteFiles;
    }
  }
  // Segmented streams joined: the playlists, the joined files and the segments in them are no
  // small leftovers, so the clean-up passes them by.
  const std::unordered_set<std::u16string> joined = JoinSegments();
  if (joined.empty()) {
    convert::DeleteSmallFiles(AllFiles(), options_.AutoDeleteSmallFiles,
                              options_.AutoDeleteFileSize);
    return;
  }
  util::StringList rest;
  for (std::int32_t i = 0; i < AllFiles().Count(); ++i) {
    const auto path = AllFiles().Get(i);
    if (path && !joined.contains(std::u16string(*path))) (void)rest.Append(*path);
  }
  AllFiles().Clear();
  convert::DeleteSmallFiles(rest, options_.AutoDeleteSmallFiles, options_.AutoDeleteFileSize);
}

std::unordered_set<std::u16string> StreamCapturer::JoinSegments() {
  joins_.clear();
  std::unordered_set<std::u16string> kept;
  if (options_.CaptureSegments == 0) return kept;
  std::vector<convert::CapturedResource> playlists;
  std::vector<convert::CapturedResource> segments;
  for (const CaptureFileFacts& facts : report_.Files) {
    if (facts.Kind != CaptureKind::Media || facts.Url.empty()) continue;
    convert::CapturedResource resource{facts.Path, facts.Url, facts.ContentType, 0};
    // A range piece is written at its own offset in the resource's file: the file's offsets
    // are the resource's.
    (IsPlaylistPath(facts.Path) ? playlists : segments).push_back(std::move(resource));
  }
  if (playlists.empty()) return kept;
  for (const convert::CapturedResource& playlist : playlists) kept.insert(playlist.Path);
  joins_ = convert::JoinSegmentedStreams(
      playlists, segments,
      [this](std::u16string_view extension) { return files_.NameFile(extension); },
      options_.KeepSegments != 0);

  // The report: each joined file a row of its own, each segment removed marked with it.
  std::unordered_map<std::u16string_view, std::size_t> fact_of_path;
  for (std::size_t i = 0; i < report_.Files.size(); ++i)
    fact_of_path.emplace(report_.Files[i].Path, i);
  std::vector<CaptureFileFacts> rows;
  for (const convert::JoinResult& join : joins_) {
    if (join.Output.empty()) continue;
    kept.insert(join.Output);
    CaptureFileFacts& row = rows.emplace_back();
    row.Path = join.Output;
    row.Kind = CaptureKind::Media;
    row.Url = join.PlaylistUrl;
    row.TrackId = join.TrackId;
    row.Joined = true;
    row.SegmentsJoined = join.SegmentsJoined;
    row.MissingSegments = join.Missing;
    row.Written.Add(0, join.Bytes);
    row.ExpectedSize = static_cast<std::int64_t>(join.Bytes);
    if (join.Error != 0) row.NoteFailure(FailureOfError(join.Error), join.Error);
    bool first = true;
    for (const std::u16string& path : join.Used) {
      kept.insert(path);
      const auto found = fact_of_path.find(path);
      if (found == fact_of_path.end()) continue;
      const CaptureFileFacts& segment = report_.Files[found->second];
      if (first) {
        row.Client = segment.Client;
        row.Server = segment.Server;
        row.FirstSeenUs = segment.FirstSeenUs;
        row.LastSeenUs = segment.LastSeenUs;
        first = false;
      }
      row.FirstSeenUs = std::min(row.FirstSeenUs, segment.FirstSeenUs);
      row.LastSeenUs = std::max(row.LastSeenUs, segment.LastSeenUs);
    }
    for (const std::u16string& path : join.Removed) {
      const auto found = fact_of_path.find(path);
      if (found != fact_of_path.end()) report_.Files[found->second].JoinedInto = join.Output;
    }
  }
  for (CaptureFileFacts& row : rows) {
    ++report_.Totals.Files;
    if (!row.Complete()) ++report_.Totals.IncompleteFiles;
    report_.Files.push_back(std::move(row));
  }
  return kept;
}

bool StreamCapturer::IsPlaylistPath(std::u16string_view path) {
  return path.ends_with(u".m3u8") || path.ends_with(u".mpd");
}

void StreamCapturer::PrepareCapture(const CaptureOptions& options, std::u16string_view save_folder,
                                    std::u16string_view filename_prefix) {
  options_ = options;
  engine_.Prepare();
  files_.Prepare(save_folder, filename_prefix);
  kernel_drops_ = 0;
  source_ipv6_dropped_ = 0;
  decoded_bodies_.clear();
  joins_.clear();
  report_ = {};
  stopped_ = false;
}

void StreamCapturer::FlushHeldWrites(std::uint32_t now_ms) {
  files_.FlushHeldWrites(now_ms);
}

void StreamCapturer::OnBatchDone() {
  const std::uint32_t now = ticks_.NowMs();
  if (files_.FlushDue(now)) FlushHeldWrites(now);
}

CaptureReport StreamCapturer::Snapshot() const {
  CaptureReport report;
  report.Files.assign(files_.Facts().begin(), files_.Facts().end());
  report.Totals = Totals();
  return report;
}

CaptureTotals StreamCapturer::Totals() const {
  CaptureTotals totals;
  totals.Datagrams = engine_.Datagrams();
  totals.Files = files_.Facts().size();
  for (const CaptureFileFacts& facts : files_.Facts()) {
    if (!facts.Complete()) ++totals.IncompleteFiles;
  }
  totals.DroppedSegments = files_.DroppedSegments();
  totals.DroppedBytes = files_.DroppedBytes();
  totals.KernelDrops = kernel_drops_;
  totals.Ipv6Datagrams = engine_.Ipv6Datagrams() + source_ipv6_dropped_;
  totals.Ipv6Ignored = engine_.Ipv6Ignored() + source_ipv6_dropped_;
  totals.FramingLost = engine_.Exchanges().FramingLostCount();
  return totals;
}

void StreamCapturer::CloseStreams() {
  engine_.CloseStreams();
}

}  // namespace orvanta::capture
