#include "session/StopSequence.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <unordered_map>
#include <utility>

#include "media/MediaFormat.h"

namespace orvanta::session {
namespace {

using capture::CaptureFileFacts;
using capture::CaptureReport;
using Paths = std::unordered_set<std::u16string_view>;

/// The paths of the files another program made at a name the capture handed out.
Paths Theirs(const CaptureReport& report) {
  Paths theirs;
  for (const CaptureFileFacts& facts : report.Files) {
    if (facts.ClaimedByAnother()) theirs.insert(facts.Path);
  }
  return theirs;
}

/// Takes the paths of `left_out` out of `list`.
void LeaveOut(util::StringList& list, const Paths& left_out) {
  if (left_out.empty()) return;
  util::StringList rest;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    const auto path = list.Get(i);
    if (path && !left_out.contains(*path)) (void)rest.Append(*path);
  }
  list = std::move(rest);
}

void DecodeBodies(std::vector<capture::CodedBody> coded, const Paths& theirs, CaptureReport& report,
                  StopOutcome& outcome) {
  std::vector<convert::HttpBodyFile> bodies;
  for (capture::CodedBody& body : coded) {
    if (!theirs.contains(body.Path))
      bodies.push_back({std::move(body.Path), body.Chunked, body.Coding});
  }
  outcome.DecodedBodies = convert::DecodeHttpBodies(bodies);
  for (const convert::DecodedBody& body : outcome.DecodedBodies) {
    if (body.Outcome == convert::BodyOutcome::Decoded) continue;
    for (CaptureFileFacts& facts : report.Files) {
      if (facts.Path != body.Path || facts.BodyDamaged) continue;
      if (facts.Complete()) --report.Totals.IncompleteFiles;
      facts.BodyDamaged = true;
      ++report.Totals.IncompleteFiles;
    }
  }
}

/// The report's row of one joined file: its playlist, the segments it lacks, and the peers,
/// HTTP version and sightings of the segments it was joined from (no stream: it spans many).
CaptureFileFacts JoinedRow(
    const convert::JoinResult& join, const CaptureReport& report,
    const std::unordered_map<std::u16string_view, std::size_t>& fact_of_path) {
  CaptureFileFacts row;
  row.Path = join.Output;
  row.Kind = capture::CaptureKind::Media;
  row.Url = join.PlaylistUrl;
  row.TrackId = join.TrackId;
  row.TrackContent = join.TrackContent;
  row.Joined = true;
  row.SegmentsJoined = join.SegmentsJoined;
  row.MissingSegments = join.Missing;
  row.Written.Add(0, join.Bytes);
  row.ExpectedSize = static_cast<std::int64_t>(join.Bytes);
  if (join.Error != 0) row.NoteFailure(capture::FailureOfError(join.Error), join.Error);
  bool first = true;
  for (const std::u16string& path : join.Used) {
    const auto found = fact_of_path.find(path);
    if (found == fact_of_path.end()) continue;
    const CaptureFileFacts& segment = report.Files[found->second];
    if (first) {
      row.Client = segment.Client;
      row.Server = segment.Server;
      // The segments came over the same kind of connection as their first (a player keeps to
      // one server): the stream's HTTP version, TLS and QUIC facts are theirs.
      row.HttpVersion = segment.HttpVersion;
      row.Tls = segment.Tls;
      row.Quic = segment.Quic;
      row.FirstSeenUs = segment.FirstSeenUs;
      row.LastSeenUs = segment.LastSeenUs;
      first = false;
    }
    row.FirstSeenUs = std::min(row.FirstSeenUs, segment.FirstSeenUs);
    row.LastSeenUs = std::max(row.LastSeenUs, segment.LastSeenUs);
  }
  return row;
}

/// The join; returns the paths the clean-up must leave: the playlists, the joined files and
/// the segments they were joined from.
std::unordered_set<std::u16string> JoinSegments(const capture::CaptureOptions& options,
                                                const Paths& theirs,
                                                const convert::OutputNamer& name_file,
                                                CaptureReport& report, StopOutcome& outcome) {
  std::unordered_set<std::u16string> kept;
  if (options.CaptureSegments == 0) return kept;
  std::vector<convert::CapturedResource> playlists;
  std::vector<convert::CapturedResource> segments;
  // The files of a connection are in the report in the order its responses came: the place
  // that pairs a response whose request was not seen.
  std::map<std::pair<std::string, std::string>, std::uint64_t> connection_of_ends;
  for (std::size_t i = 0; i < report.Files.size(); ++i) {
    const CaptureFileFacts& facts = report.Files[i];
    if (facts.Kind != capture::CaptureKind::Media || theirs.contains(facts.Path)) continue;
    const bool playlist = IsPlaylistPath(facts.Path);
    if (facts.Url.empty() && playlist) continue;
    convert::CapturedResource resource{facts.Path, facts.Url, facts.ContentType, 0};
    // A range piece is written at its own offset in the resource's file: the file's offsets
    // are the resource's.
    const auto ends = std::make_pair(EndpointText(facts.Client), EndpointText(facts.Server));
    resource.Connection =
        connection_of_ends.try_emplace(ends, connection_of_ends.size() + 1).first->second;
    resource.Order = i;
    (playlist ? playlists : segments).push_back(std::move(resource));
  }
  if (playlists.empty()) return kept;
  for (const convert::CapturedResource& playlist : playlists) kept.insert(playlist.Path);
  outcome.Joins =
      convert::JoinSegmentedStreams(playlists, segments, name_file, options.KeepSegments != 0);

  std::unordered_map<std::u16string_view, std::size_t> fact_of_path;
  for (std::size_t i = 0; i < report.Files.size(); ++i)
    fact_of_path.emplace(report.Files[i].Path, i);
  std::vector<CaptureFileFacts> rows;
  for (const convert::JoinResult& join : outcome.Joins) {
    if (join.Output.empty() && join.FailedOutput.empty()) {
      ++report.Totals.UnnamedFiles;  // no name could be had: said in the totals
      continue;
    }
    if (join.Output.empty()) {
      // A join that failed: its row names the file it was written under and why it is not
      // there (the segments stay as they were captured).
      CaptureFileFacts row = JoinedRow(join, report, fact_of_path);
      row.Path = join.FailedOutput;
      rows.push_back(std::move(row));
      continue;
    }
    kept.insert(join.Output);
    kept.insert(join.Used.begin(), join.Used.end());
    rows.push_back(JoinedRow(join, report, fact_of_path));
    for (const std::u16string& path : join.Removed) {
      const auto found = fact_of_path.find(path);
      if (found != fact_of_path.end()) report.Files[found->second].JoinedInto = join.Output;
    }
  }
  for (CaptureFileFacts& row : rows) {
    ++report.Totals.Files;
    if (!row.Complete()) ++report.Totals.IncompleteFiles;
    report.Files.push_back(std::move(row));
  }
  return kept;
}

}  // namespace

bool IsPlaylistPath(std::u16string_view path) {
  return media::IsPlaylistPath(path);
}

StopOutcome FinishFiles(const capture::CaptureOptions& options, CaptureReport& report,
                        capture::FileNames& names, std::vector<capture::CodedBody> bodies,
                        const convert::OutputNamer& name_file) {
  StopOutcome outcome;
  const Paths theirs = Theirs(report);
  // AllFiles keeps their paths until the clean-up: the names it lists are never handed out
  // again, so no joined file is named after one of them.
  for (util::StringList* list :
       {&names.RtspFiles(), &names.MmsHttpFiles(), &names.WmvStreamFiles()})
    LeaveOut(*list, theirs);
  outcome.Conversions = convert::ConvertCapturedFiles(names.RtspFiles(), names.MmsHttpFiles(),
                                                      names.WmvStreamFiles(), &names.AllFiles());
  // Chunked and compressed bodies were written as they came: decoded in place to their media.
  DecodeBodies(std::move(bodies), theirs, report, outcome);
  // Segmented streams joined: the playlists, the joined files and the segments in them are no
  // small leftovers, so the clean-up passes them by.
  const std::unordered_set<std::u16string> joined =
      JoinSegments(options, theirs, name_file, report, outcome);
  Paths kept = theirs;
  kept.insert(joined.begin(), joined.end());
  LeaveOut(names.AllFiles(), kept);
  convert::DeleteSmallFiles(names.AllFiles(), options.AutoDeleteSmallFiles,
                            options.AutoDeleteFileSize);
  return outcome;
}

}  // namespace orvanta::session
