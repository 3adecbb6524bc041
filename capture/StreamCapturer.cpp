#include "capture/StreamCapturer.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <unordered_map>
#include <utility>

#include "capture/PacketInfo.h"
#include "capture/StreamClassifier.h"
#include "convert/ConversionDriver.h"

namespace orvanta::capture {

StreamCapturer::StreamCapturer(platform::TickSource& ticks, platform::CaptureOpener& opener)
    : PacketSniffer(opener), ticks_(ticks), streams_(ticks, StreamTable::kGrowthStep) {}

StreamCapturer::~StreamCapturer() {
  AllFiles().Clear();
  WmvStreamFiles().Clear();
  MmsHttpFiles().Clear();
  RtspFiles().Clear();
  streams_.Clear();
  files_.ForgetKept();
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
  decoded_bodies_ = convert::DecodeHttpBodies(http_bodies_);
  http_bodies_.clear();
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
    row.TrackContent = join.TrackContent;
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
  return media::IsPlaylistPath(path);
}

void StreamCapturer::OnPacket(const std::uint8_t* datagram, int count) {
  ++datagrams_;
  if (datagram == nullptr || count <= 0) return;
  const std::span<const std::uint8_t> bytes(datagram, static_cast<std::size_t>(count));
  PacketInfo packet;
  if (!DecodeDatagram(bytes, packet)) {
    if ((bytes[0] >> 4) == 6) {
      ++ipv6_datagrams_;
      ++ipv6_ignored_;
    }
    return;
  }
  if (packet.Ipv6 != 0) ++ipv6_datagrams_;

  const bool closing = (packet.Flags & (kTcpFin | kTcpRst)) != 0;
  std::int32_t index = streams_.FindStreamIndex(packet);
  // A SYN with a new initial sequence number starts a new connection on the four-tuple: the
  // old entry (and its file) is done with, and the new one is followed afresh.
  if (index >= 0 && (packet.Flags & kTcpSyn) != 0 && packet.PayloadLength == 0 &&
      packet.Sequence != streams_.StreamAt(index)->Sequence) {
    streams_.FreeStream(index);
    index = -1;
  }
  if (index < 0) {
    // A direction that closes is not followed; its close may finish the other direction.
    if (closing) {
      NotePeerClosing(packet);
      return;
    }
    // Only a zero-length segment (SYN, SYN/ACK, ACK) starts following a direction.
    if (packet.PayloadLength != 0) return;
    TcpStream stream_template(packet);
    stream_template.LastActivity = ticks_.NowMs();
    // -1: the table cannot grow and the datagram is dropped.
    (void)streams_.AddStream(std::move(stream_template));
    return;
  }
  TcpStream& stream = *streams_.StreamAt(index);
  if (packet.PayloadLength <= 0 && !closing) return;
  const auto payload = packet.PayloadLength <= 0
                           ? bytes.first(0)
                           : bytes.subspan(static_cast<std::size_t>(packet.PayloadOffset),
                                           static_cast<std::size_t>(packet.PayloadLength));

  // Sequence numbers are compared in sequence space, so a stream whose numbers wrap past
  // 2^32 - 1 goes on. The byte after the creating segment (the SYN/ACK) is offset 0; a segment
  // at or before the creating segment is ignored.
  std::uint64_t end = 0;  // the stream offset after the segment
  if (HttpTrack* const track = streams_.TrackOf(stream);
      track != nullptr && track->role != HttpTrack::Role::Unknown) {
    // A direction read as HTTP: offsets taken relative to the bytes read in order, as below.
    HttpTrack& t = *track;
    // Taken relative to the highest end so far, which goes on past a hole that is never filled
    // (a datagram the kernel dropped).
    const std::uint64_t reference = std::max(t.InOrderEnd, t.StreamEnd);
    const auto base_sequence =
        static_cast<std::uint32_t>(stream.Sequence + 1 + static_cast<std::uint32_t>(reference));
    const std::int64_t offset = static_cast<std::int64_t>(reference) +
                                static_cast<std::int32_t>(packet.Sequence - base_sequence);
    if (offset < 0 || offset + kMaxReceiveWindow < static_cast<std::int64_t>(reference)) return;
    const std::uint32_t now = ticks_.NowMs();
    streams_.TouchStream(index, now);
    files_.SetNowMs(now);
    const auto at = static_cast<std::uint64_t>(offset);
    end = at + payload.size();
    if (!stream.FilePath.empty() && stream.Facts != nullptr)
      stream.Facts->LastSeenUs = WallNowUs(now);
    if (!payload.empty() && !FollowHttp(index, stream, at, payload)) {
      if (closing) NotePeerClosing(packet);
      return;
    }
    // A FIN beyond the window is as wild as data there.
    if (at > reference + kMaxWriteAhead) packet.Flags &= ~kTcpFin;
  } else if (stream.Capturing != 0) {
    // Taken relative to the end accepted so far, the offset is 64-bit: a segment lies within
    // 2 GiB before or after that end.
    const auto end_sequence = static_cast<std::uint32_t>(
        stream.Sequence + 1 + static_cast<std::uint32_t>(stream.StreamEnd));
    const std::int64_t offset = static_cast<std::int64_t>(stream.StreamEnd) +
                                static_cast<std::int32_t>(packet.Sequence - end_sequence);
    // Nothing more than the largest receive window behind the end is still in flight.
    if (offset < 0 || offset + kMaxReceiveWindow < static_cast<std::int64_t>(stream.StreamEnd))
      return;
    const std::uint32_t now = ticks_.NowMs();
    streams_.TouchStream(index, now);
    files_.SetNowMs(now);
    const auto at = static_cast<std::uint64_t>(offset);
    // A FIN beyond the window is as wild as data there.
    if (at > stream.StreamEnd + kMaxWriteAhead) packet.Flags &= ~kTcpFin;
    if (!stream.FilePath.empty() && stream.Facts != nullptr)
      stream.Facts->LastSeenUs = WallNowUs(now);
    if (!payload.empty() && at >= stream.HeaderLength) {
      if (at <= stream.StreamEnd + kMaxWriteAhead)
        stream.StreamEnd = std::max<std::uint64_t>(stream.StreamEnd, at + payload.size());
      WriteCaptureData(stream, at - stream.HeaderLength, payload);
    }
    end = at + payload.size();
  } else {
    // A FIN or RST counts whatever its sequence number: an entry that an acknowledgement
    // created sees its direction's FIN at the very sequence number it was created with.
    const std::uint32_t distance = packet.Sequence - stream.Sequence;
    if (static_cast<std::int32_t>(distance) > 0) {
      streams_.TouchStream(index, ticks_.NowMs());
      // Every offset gathered is below 2^31.
      const std::uint32_t offset = distance - 1;
      end = std::uint64_t{offset} + payload.size();
      if (!payload.empty() && !Gather(index, stream, offset, payload)) {
        if (closing) NotePeerClosing(packet);
        return;
      }
    } else if (!closing) {
      return;
    }
  }
  if (!closing) {
    if (stream.Finished()) ReleaseIfFinished(index, stream);  // a late segment came
    return;
  }
  HttpTrack* const track = streams_.TrackOf(stream);
  if ((packet.Flags & kTcpFin) != 0 && track != nullptr && !track->FinSeen) {
    // The sender's last byte: a response direction reads its framing to there.
    track->FinSeen = true;
    track->FinAt = end;
    if (track->role == HttpTrack::Role::Response && !SettleHttp(index, stream)) {
      NotePeerClosing(packet);
      return;
    }
  }
  NoteClosing(stream, packet.Flags, end);
  NotePeerClosing(packet);
  ReleaseIfFinished(index, stream);
}

bool StreamCapturer::Gather(std::int32_t index, TcpStream& stream, std::uint32_t offset,
                            std::span<const std::uint8_t> payload) {
  const std::uint64_t end = std::uint64_t{offset} + payload.size();
  // The look-ahead buffer is lent for the first bytes only (an entry that never gets any, as
  // the acknowledging direction of a download, never holds one); no buffer, no recognition.
  // The track notes which of them arrived.
  if (end > kFirstDataLimit || !streams_.LendFirstData(index) || !streams_.LendTrack(index)) {
    streams_.FreeStream(index);
    return false;
  }
  std::copy(payload.begin(), payload.end(), stream.FirstData.begin() + offset);
  if (end > stream.ReceivedEnd) stream.ReceivedEnd = static_cast<std::uint32_t>(end);
  HttpTrack& t = *streams_.TrackOf(stream);
  if (!t.AddAhead(offset, end)) {
    streams_.FreeStream(index);
    return false;
  }
  t.AdvanceInOrder();
  if (offset == 0) {
    const std::span<const std::uint8_t> first(stream.FirstData.begin(), stream.ReceivedEnd);
    if (first.size() >= 5 && std::equal(first.begin(), first.begin() + 5, "HTTP/")) {
      // A response direction: read message by message.
      t.role = HttpTrack::Role::Response;
      return SettleHttp(index, stream);
    }
    if (RequestScanner::LooksLikeRequest(first)) {
      // A request direction: read for the pairing of its responses; nothing of it is kept.
      t.role = HttpTrack::Role::Request;
      t.Requests.reset(new (std::nothrow) RequestTrack());
      const auto in_order = static_cast<std::size_t>(t.InOrderEnd);
      RequestTrack* const requests = t.Requests.get();
      const bool ok = requests != nullptr &&
                      requests->Scanner.Feed(
                          first.first(in_order),
                          [requests](const RequestLine& request) { requests->Push(request); });
      t.WindowBase = in_order;
      if (ok && t.AheadCount > 0) {  // bytes beyond a gap stay held, from the gap on
        std::copy(stream.FirstData.begin() + in_order,
                  stream.FirstData.begin() + stream.ReceivedEnd, stream.FirstData.begin());
        stream.ReceivedEnd -= static_cast<std::uint32_t>(in_order);
      } else {
        t.Lost = !ok;
        if (requests != nullptr) requests->Lost = !ok;
        stream.ReceivedEnd = 0;
        streams_.ReturnFirstData(index);
      }
      return true;
    }
    if (!PassesStartTest(stream.FirstData, stream.ReceivedEnd)) {
      streams_.FreeStream(index);
      return false;
    }
  }
  Classify(index, stream);
  return stream.SourceAddress != 0;
}

void StreamCapturer::NotePeerClosing(const PacketInfo& packet) {
  PacketInfo reverse;
  reverse.SourceAddress = packet.DestAddress;
  reverse.DestAddress = packet.SourceAddress;
  reverse.SourcePort = packet.DestPort;
  reverse.DestPort = packet.SourcePort;
  reverse.Ipv6 = packet.Ipv6;
  if (packet.Ipv6 != 0) {
    reverse.SourceAddress6 = packet.DestAddress6;
    reverse.DestAddress6 = packet.SourceAddress6;
  }
  const std::int32_t index = streams_.FindStreamIndex(reverse);
  if (index < 0) return;
  TcpStream& peer = *streams_.StreamAt(index);
  if ((packet.Flags & kTcpRst) != 0) {
    peer.Closing |= TcpStream::kReset;
    if (peer.Facts != nullptr) peer.Facts->Reset = true;
  } else if ((packet.Flags & kTcpFin) != 0) {
    peer.Closing |= TcpStream::kPeerFin;
  }
  ReleaseIfFinished(index, peer);
}

void StreamCapturer::ReleaseIfFinished(std::int32_t index, TcpStream& stream) {
  if (!stream.Finished()) return;
  if (stream.Capturing != 0) {
    // Closed in both directions, the stream may still wait for a late segment that fills a
    // hole: it stays, but for the shorter idle time only. A reset connection sends nothing more.
    if ((stream.Closing & TcpStream::kReset) == 0) {
      stream.FlushPending();
      if (!WrittenUpToTheEnd(stream)) {
        streams_.ReleaseHold(index);
        return;
      }
    }
  }
  streams_.FreeStream(index);  // closes the file
}

bool StreamCapturer::WrittenUpToTheEnd(const TcpStream& stream) const {
  const CaptureFileFacts* facts = stream.Facts;
  if (facts == nullptr) return true;  // no file: nothing to wait for
  // Bytes with a writer thread count as written: should their write fail, no late segment
  // could bring them back, and the report names the failure.
  const ByteRange queued = files_.QueuedRange(facts);
  const std::uint64_t end = std::max<std::uint64_t>(
      std::max(facts->Size(), queued.End),
      facts->ExpectedSize > 0 ? static_cast<std::uint64_t>(facts->ExpectedSize) : 0);
  if (end == 0) return true;
  const auto& ranges = facts->Written.Ranges();
  if (queued.End == 0)
    return ranges.size() == 1 && ranges.front().Start == 0 && ranges.front().End >= end;
  if (ranges.empty()) return queued.Start == 0 && queued.End >= end;
  return ranges.size() == 1 && ranges.front().Start == 0 && queued.Start <= ranges.front().End &&
         std::max(ranges.front().End, queued.End) >= end;
}

void StreamCapturer::Classify(std::int32_t index, TcpStream& stream) {
  const Classification c = ClassifyStream(stream.FirstData, stream.ReceivedEnd, options_);
  switch (c.verdict) {
    case Verdict::Undecided:
      return;
    case Verdict::Reject:
      streams_.FreeStream(index);
      return;
    case Verdict::Capture:
      stream.IsRtsp = c.kind == StreamKind::Rtsp ? 1 : 0;
      stream.IsMmsHttp = c.kind == StreamKind::MmsHttp ? 1 : 0;
      stream.IsWmvStream = c.kind == StreamKind::WmvStream ? 1 : 0;
      stream.HeaderLength = c.HeaderLength;
      files_.SetNow(WallNowUs(ticks_.NowMs()));
      StartCaptureFile(stream, c.extension);
      if (stream.Facts != nullptr && c.ContentLength >= 0) {
        stream.Facts->ExpectedSize = c.ContentLength;
        stream.Facts->ExpectedSource = ExpectedFrom::ContentLength;
      }
      // The gathered bytes are in the file (or held for it): the look-ahead goes back.
      streams_.ReturnFirstData(index);
      streams_.ReturnTrack(index);
      return;
  }
}

void StreamCapturer::PrepareCapture(const CaptureOptions& options, std::u16string_view save_folder,
                                    std::u16string_view filename_prefix) {
  options_ = options;
  streams_.Clear();
  files_.ForgetKept();
  files_.Prepare(save_folder, filename_prefix);
  datagrams_ = 0;
  kernel_drops_ = 0;
  ipv6_datagrams_ = 0;
  ipv6_ignored_ = 0;
  source_ipv6_dropped_ = 0;
  framing_lost_ = 0;
  http_bodies_.clear();
  decoded_bodies_.clear();
  joins_.clear();
  range_resources_.clear();
  report_ = {};
  stopped_ = false;
  packet_time_us_ = -1;
  wall_anchor_us_ = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  tick_anchor_ = ticks_.NowMs();
}

void StreamCapturer::FlushHeldWrites(std::uint32_t now_ms) {
  files_.FlushHeldWrites(now_ms);
}

void StreamCapturer::OnBatchDone() {
  const std::uint32_t now = ticks_.NowMs();
  if (files_.FlushDue(now)) FlushHeldWrites(now);
}

std::int64_t StreamCapturer::WallNowUs(std::uint32_t now_ms) const {
  if (packet_time_us_ >= 0) return packet_time_us_;
  return wall_anchor_us_ + std::int64_t{static_cast<std::uint32_t>(now_ms - tick_anchor_)} * 1000;
}

void StreamCapturer::NoteClosing(TcpStream& stream, std::uint8_t flags, std::uint64_t end) {
  if ((flags & kTcpRst) != 0) {
    stream.Closing |= TcpStream::kReset;
    if (stream.Facts != nullptr) stream.Facts->Reset = true;
    return;
  }
  if ((flags & kTcpFin) == 0) return;
  stream.Closing |= TcpStream::kSenderFin;
  CaptureFileFacts* facts = stream.Facts;
  if (facts == nullptr) return;
  facts->SenderFinished = true;
  if (stream.Http) return;  // an HTTP body's end is its framing's
  // The sender's data ends where its FIN stands: the file's part of it is its expected size,
  // unless the response named its length.
  if (facts->ExpectedSource != ExpectedFrom::ContentLength && end >= stream.HeaderLength) {
    facts->ExpectedSize = static_cast<std::int64_t>(end - stream.HeaderLength);
    facts->ExpectedSource = ExpectedFrom::Fin;
  }
}

CaptureReport StreamCapturer::Snapshot() const {
  CaptureReport report;
  report.Files.assign(files_.Facts().begin(), files_.Facts().end());
  report.Totals = Totals();
  return report;
}

CaptureTotals StreamCapturer::Totals() const {
  CaptureTotals totals;
  totals.Datagrams = datagrams_;
  totals.Files = files_.Facts().size();
  for (const CaptureFileFacts& facts : files_.Facts()) {
    if (!facts.Complete()) ++totals.IncompleteFiles;
  }
  totals.DroppedSegments = files_.DroppedSegments();
  totals.DroppedBytes = files_.DroppedBytes();
  totals.KernelDrops = kernel_drops_;
  totals.Ipv6Datagrams = ipv6_datagrams_ + source_ipv6_dropped_;
  totals.Ipv6Ignored = ipv6_ignored_ + source_ipv6_dropped_;
  totals.FramingLost = framing_lost_;
  return totals;
}

void StreamCapturer::CloseStreams() {
  for (std::int32_t i = 0; i < streams_.Count(); ++i) CloseCaptureFile(*streams_.StreamAt(i));
  streams_.Clear();
  files_.FinishWrites();
  files_.ForgetKept();
}

}  // namespace orvanta::capture
