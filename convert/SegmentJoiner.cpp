#include "convert/SegmentJoiner.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "convert/StreamManifest.h"
#include "convert/UrlReference.h"
#include "media/MediaFormat.h"

namespace orvanta::convert {
namespace {

/// Playlists and manifests larger than this are read up to it (the parser marks the cut).
constexpr std::int64_t kMaxPlaylistFile = 256ll << 20;
/// Pieces of one URL looked at for one entry, from the one that starts nearest before it.
constexpr std::size_t kPiecesTried = 8;

std::vector<std::uint8_t> ReadPlaylist(const std::u16string& path) {
  std::vector<std::uint8_t> bytes;
  platform::FileHandle file =
      platform::FileHandle::Open(path, platform::OpenMode::ReadExistingFile);
  if (!file.IsOpen()) return bytes;
  const std::int64_t size = std::min(file.Size(), kMaxPlaylistFile);
  if (size <= 0) return bytes;
  bytes.resize(static_cast<std::size_t>(size));
  const std::int64_t got = file.Read(bytes);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// What one captured file covers: resource bytes [Offset, Offset + Size).
struct Piece {
  std::size_t Index = 0;  // into the segments
  std::uint64_t Offset = 0;
};

// Where an entry's bytes come from: the captured file `Index`, its bytes [FileOffset,
// FileOffset + Length), which are resource bytes [Start, Start + Length).
struct Source {
  bool Found = false;
  std::size_t Index = 0;
  std::uint64_t FileOffset = 0;
  std::uint64_t Start = 0;
  std::uint64_t Length = 0;
};

// One entry of the joined file, in order.
struct Step {
  const SegmentRef* Ref;
  bool IsInit;
  std::int32_t InitIndex;
  Source From;
};

class Joiner {
 public:
  Joiner(std::span<const CapturedResource> segments, const OutputNamer& name_output)
      : segments_(segments),
        name_output_(name_output),
        sizes_(segments.size(), -2),
        use_(segments.size(), Use::None),
        first_user_(segments.size(), 0),
        next_on_connection_(segments.size(), kNone),
        claimed_(segments.size(), false) {
    std::vector<std::size_t> by_connection;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (segments[i].Connection != 0) by_connection.push_back(i);
      std::string url = NormaliseUrl(segments[i].Url);
      if (url.empty()) continue;  // no URL, or one too long to compare
      pieces_[std::move(url)].push_back({i, segments[i].PieceOffset});
    }
    std::stable_sort(
        by_connection.begin(), by_connection.end(), [&segments](std::size_t a, std::size_t b) {
          const CapturedResource& x = segments[a];
          const CapturedResource& y = segments[b];
          return x.Connection != y.Connection ? x.Connection < y.Connection : x.Order < y.Order;
        });
    for (std::size_t k = 1; k < by_connection.size(); ++k) {
      const std::size_t before = by_connection[k - 1];
      if (segments[before].Connection == segments[by_connection[k]].Connection)
        next_on_connection_[before] = by_connection[k];
    }
    for (auto& [url, list] : pieces_) {
      std::stable_sort(list.begin(), list.end(),
                       [](const Piece& a, const Piece& b) { return a.Offset < b.Offset; });
    }
  }

  void Join(const MediaTrack& track, const std::string& playlist_url, bool dash) {
    // Entries in play order with their sources; a repeated entry is left out here.
    std::vector<Step> steps;
    steps.reserve(track.Segments.size() + track.Inits.size());
    std::unordered_set<std::string> seen;
    // Inits listed again (each fetch of a refreshed playlist repeats its map) stand for the
    // first of the same URL and range, so the init is written again only when it changes.
    std::vector<Source> init_sources(track.Inits.size());
    std::vector<std::int32_t> same_init(track.Inits.size());
    std::unordered_map<std::string, std::int32_t> init_of_key;
    for (std::size_t i = 0; i < track.Inits.size(); ++i) {
      const auto [known, added] =
          init_of_key.try_emplace(Key(track.Inits[i]), static_cast<std::int32_t>(i));
      same_init[i] = known->second;
      if (added) init_sources[i] = Locate(track.Inits[i]);
    }
    std::int32_t last_init = -1;
    bool any = false;
    Source last_segment;  // the segment entry before, when it was captured
    for (const MediaSegment& segment : track.Segments) {
      if (!seen.insert(Key(segment.Ref)).second) continue;
      const std::int32_t init =
          segment.Init >= 0 && static_cast<std::size_t>(segment.Init) < track.Inits.size()
              ? same_init[static_cast<std::size_t>(segment.Init)]
              : -1;
      if (init >= 0 && init != last_init) {
        const auto index = static_cast<std::size_t>(init);
        steps.push_back({&track.Inits[index], true, init, init_sources[index]});
        any = any || init_sources[index].Found;
        last_init = init;
      }
      Source from = Locate(segment.Ref);
      if (!from.Found && !segment.Ref.HasRange && last_segment.Found)
        from = ByPlace(last_segment.Index);
      steps.push_back({&segment.Ref, false, -1, from});
      any = any || from.Found;
      last_segment = from;
    }
    if (!any) return;

    JoinResult& result = results_.emplace_back();
    result.PlaylistUrl = playlist_url;
    result.TrackId = track.Id;
    result.TrackContent = track.Content;
    const std::size_t result_index = results_.size() - 1;
    std::vector<std::size_t> used;

    const Step* first = nullptr;
    for (const Step& step : steps) {
      if (step.From.Found) {
        first = &step;
        break;
      }
    }
    const std::u16string_view extension = ExtensionFor(*first, track.Fragmented || dash);
    result.Output = name_output_ ? name_output_(extension) : std::u16string();
    bool failed = result.Output.empty();
    platform::FileHandle out;
    if (!failed) {
      out = platform::FileHandle::Open(result.Output, platform::OpenMode::WriteCreateFile,
                                       &result.Error);
      failed = !out.IsOpen();
    }
    std::unordered_set<std::int32_t> missing_inits;
    for (const Step& step : steps) {
      if (failed) break;
      if (!step.From.Found) {
        if (step.IsInit && !missing_inits.insert(step.InitIndex).second) continue;
        MissingSegment& missing = result.Missing.emplace_back();
        missing.Url = step.Ref->Url;
        missing.HasRange = step.Ref->HasRange;
        missing.RangeStart = step.Ref->RangeStart;
        missing.RangeLength = step.Ref->RangeLength;
        continue;
      }
      const Source& from = step.From;
      std::uint64_t copied = 0;
      if (!Copy(from, out, copied, result.Error)) failed = true;
      result.Bytes += copied;
      used.push_back(from.Index);
      ++result.SegmentsJoined;
      // The parts of the entry the capture lacks: before the piece, and after it when the
      // entry's length is known.
      const SegmentRef& ref = *step.Ref;
      const std::uint64_t want_start = ref.HasRange ? ref.RangeStart : 0;
      if (from.Start > want_start) {
        result.Missing.push_back({ref.Url, true, want_start, from.Start - want_start});
      }
      const std::uint64_t got_end = from.Start + copied;
      if (ref.HasRange && got_end < ref.RangeStart + ref.RangeLength && !failed) {
        result.Missing.push_back(
            {ref.Url, true, got_end, ref.RangeStart + ref.RangeLength - got_end});
      }
    }
    if (out.IsOpen()) out.Close();
    if (failed && !result.Output.empty() && result.Error != 0) {
      (void)platform::DeletePath(result.Output);
      result.FailedOutput = std::move(result.Output);
      result.Output.clear();
      result.Bytes = 0;
    }
    failed = failed || result.Output.empty();
    result.Complete = !failed && result.Missing.empty();
    if (!failed) {
      std::unordered_set<std::size_t> listed;
      for (const std::size_t index : used) {
        if (listed.insert(index).second) result.Used.push_back(segments_[index].Path);
      }
    }
    for (const std::size_t index : used) {
      if (failed) {
        use_[index] = Use::Failed;
      } else if (use_[index] == Use::None) {
        use_[index] = Use::Written;
        first_user_[index] = result_index;
      }
    }
    if (failed) {
      // Every captured entry of a track that could not be written stays.
      for (const Step& step : steps) {
        if (step.From.Found) use_[step.From.Index] = Use::Failed;
      }
    }
  }

  std::vector<JoinResult> Finish(bool keep_segments, std::span<const CapturedResource> playlists) {
    if (!keep_segments) {
      std::unordered_set<std::u16string> playlist_paths;
      for (const auto& p : playlists) playlist_paths.insert(p.Path);
      for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (use_[i] != Use::Written || playlist_paths.contains(segments_[i].Path)) continue;
        use_[i] = Use::Failed;  // the same file listed twice is removed once
        if (platform::DeletePath(segments_[i].Path) == 0) {
          results_[first_user_[i]].Removed.push_back(segments_[i].Path);
        }
      }
    }
    return std::move(results_);
  }

 private:
  enum class Use : std::uint8_t { None, Written, Failed };

  static std::string Key(const SegmentRef& ref) {
    std::string key = NormaliseUrl(ref.Url);
    if (key.empty()) key = ref.Url;
    if (ref.HasRange) {
      key.push_back('\n');
      key.append(std::to_string(ref.RangeStart)).push_back('+');
      key.append(std::to_string(ref.RangeLength));
    }
    return key;
  }

  std::int64_t SizeOf(std::size_t index) {
    if (sizes_[index] == -2) sizes_[index] = platform::FileSizeOf(segments_[index].Path);
    return sizes_[index];
  }

  // The captured file that holds the most of the entry's bytes, from its first byte on (a
  // piece that starts past the entry's start counts too: what lies before is reported).
  Source Locate(const SegmentRef& ref) {
    Source best;
    const std::string url = NormaliseUrl(ref.Url);
    const auto found = url.empty() ? pieces_.end() : pieces_.find(url);
    if (found == pieces_.end()) return best;
    const std::vector<Piece>& list = found->second;
    const std::uint64_t want_start = ref.HasRange ? ref.RangeStart : 0;
    // The pieces that start at or before the entry, nearest first; else the first after it.
    auto after = std::upper_bound(list.begin(), list.end(), want_start,
                                  [](std::uint64_t v, const Piece& p) { return v < p.Offset; });
    std::size_t end = static_cast<std::size_t>(after - list.begin());
    std::size_t tried = 0;
    auto consider = [&](const Piece& piece) {
      const std::int64_t size = SizeOf(piece.Index);
      if (size < 0) return;
      const std::uint64_t piece_end = piece.Offset + static_cast<std::uint64_t>(size);
      const std::uint64_t start = std::max(want_start, piece.Offset);
      if (start >= piece_end && !(size == 0 && !ref.HasRange && piece.Offset == 0)) return;
      std::uint64_t stop = piece_end;
      if (ref.HasRange) stop = std::min(stop, ref.RangeStart + ref.RangeLength);
      const std::uint64_t length = stop > start ? stop - start : 0;
      const bool better =
          !best.Found || start < best.Start || (start == best.Start && length > best.Length);
      if (!better) return;
      best = {true, piece.Index, start - piece.Offset, start, length};
    };
    while (end > 0 && tried < kPiecesTried) {
      consider(list[--end]);
      ++tried;
    }
    if (!best.Found && after != list.end()) {
      if (!ref.HasRange || after->Offset < ref.RangeStart + ref.RangeLength) consider(*after);
    }
    return best;
  }

  // For an entry no response of its URL gave: the response after `before` on its connection
  // when its request was not seen, no entry took it yet, it is a whole response and was saved
  // as the same format (its file's extension, from the bytes the capture recognised).
  Source ByPlace(std::size_t before) {
    const std::size_t next = next_on_connection_[before];
    if (next == kNone || claimed_[next]) return {};
    const CapturedResource& r = segments_[next];
    if (!r.Url.empty() || r.PieceOffset != 0) return {};
    if (ExtensionOfPath(r.Path) != ExtensionOfPath(segments_[before].Path)) return {};
    const std::int64_t size = SizeOf(next);
    if (size < 0) return {};
    claimed_[next] = true;
    return {true, next, 0, 0, static_cast<std::uint64_t>(size)};
  }

  static std::u16string_view ExtensionOfPath(std::u16string_view path) {
    const std::size_t dot = path.find_last_of(u"./");
    return dot == std::u16string_view::npos || path[dot] != u'.' ? std::u16string_view()
                                                                 : path.substr(dot);
  }

  // The extension of a track's file, from its first captured entry's bytes.
  std::u16string_view ExtensionFor(const Step& first, bool fragmented) {
    std::uint8_t head[12] = {};
    platform::FileHandle file = platform::FileHandle::Open(segments_[first.From.Index].Path,
                                                           platform::OpenMode::ReadExistingFile);
    const std::int64_t got = file.IsOpen() ? file.ReadAt(first.From.FileOffset, head) : 0;
    const std::span<const std::uint8_t> read(
        head, static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    return media::FormatRecord(media::JoinedTrackFormat(read, fragmented)).Extensions.front();
  }

  // Appends the source's bytes to `out` through the one buffer; `copied` counts what was
  // written. False with `error` set when a read or write failed; a file that turns out shorter
  // than expected is no failure (the shortfall is reported missing).
  bool Copy(const Source& from, platform::FileHandle& out, std::uint64_t& copied,
            platform::ErrorCode& error) {
    platform::FileHandle in = platform::FileHandle::Open(
        segments_[from.Index].Path, platform::OpenMode::ReadExistingFile, &error);
    if (!in.IsOpen()) return false;
    if (!buffer_) buffer_ = std::make_unique<std::uint8_t[]>(kJoinBufferSize);
    std::uint64_t left = from.Length;
    std::uint64_t offset = from.FileOffset;
    while (left > 0) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, kJoinBufferSize));
      const std::int64_t got = in.ReadAt(offset, std::span<std::uint8_t>(buffer_.get(), want));
      if (got < 0) {
        error = in.LastError() != 0 ? in.LastError() : EIO;
        return false;
      }
      if (got == 0) break;
      const auto n = static_cast<std::size_t>(got);
      if (out.Write(std::span<const std::uint8_t>(buffer_.get(), n)) != got) {
        error = out.LastError() != 0 ? out.LastError() : ENOSPC;
        return false;
      }
      copied += n;
      offset += n;
      left -= n;
    }
    return true;
  }

  std::span<const CapturedResource> segments_;
  const OutputNamer& name_output_;
  std::unordered_map<std::string, std::vector<Piece>> pieces_;
  std::vector<std::int64_t> sizes_;  // -2: not looked at yet; -1: unreadable
  std::vector<Use> use_;
  std::vector<std::size_t> first_user_;
  // The response after each on its connection (kNone: none, or the connection unknown), and
  // the responses without a URL an entry took by its place.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> next_on_connection_;
  std::vector<bool> claimed_;
  std::vector<JoinResult> results_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

// Playlists fetched more than once (a live playlist refreshed as it slides) are read as one:
// their tracks, matched by id, are chained in the order of capture, and the join drops the
// entries listed again.
struct PlaylistGroup {
  std::string Url;
  bool Dash = false;
  std::vector<MediaTrack> Tracks;
  std::unordered_map<std::string, std::size_t> TrackOfId;
};

// Chains the tracks of a later fetch to those of the same id (an HLS playlist's one track has
// the empty id; a DASH representation without an id stands alone).
void Merge(PlaylistGroup& group, StreamManifest&& manifest) {
  for (MediaTrack& track : manifest.Tracks) {
    const bool keyed = !group.Dash || !track.Id.empty();
    const auto known = keyed ? group.TrackOfId.find(track.Id) : group.TrackOfId.end();
    if (known == group.TrackOfId.end()) {
      if (keyed) group.TrackOfId.emplace(track.Id, group.Tracks.size());
      group.Tracks.push_back(std::move(track));
      continue;
    }
    MediaTrack* same = &group.Tracks[known->second];
    const auto shift = static_cast<std::int32_t>(same->Inits.size());
    for (auto& init : track.Inits) same->Inits.push_back(std::move(init));
    for (auto& segment : track.Segments) {
      if (segment.Init >= 0) segment.Init += shift;
      same->Segments.push_back(std::move(segment));
    }
    same->Fragmented = same->Fragmented || track.Fragmented;
    if (same->Content.empty()) same->Content = std::move(track.Content);
  }
}

}  // namespace

std::vector<JoinResult> JoinSegmentedStreams(std::span<const CapturedResource> playlists,
                                             std::span<const CapturedResource> segments,
                                             const OutputNamer& name_output, bool keep_segments) {
  std::vector<PlaylistGroup> groups;
  std::unordered_map<std::string, std::size_t> group_of_url;
  for (const CapturedResource& playlist : playlists) {
    const std::vector<std::uint8_t> bytes = ReadPlaylist(playlist.Path);
    StreamManifest manifest = ParseManifest(bytes, playlist.ContentType, playlist.Url);
    if (manifest.Tracks.empty()) continue;
    const auto [known, added] = group_of_url.try_emplace(NormaliseUrl(playlist.Url), groups.size());
    if (added) {
      PlaylistGroup& group = groups.emplace_back();
      group.Url = playlist.Url;
      group.Dash = manifest.Kind == ManifestKind::Dash;
    }
    Merge(groups[known->second], std::move(manifest));
  }
  Joiner joiner(segments, name_output);
  for (const PlaylistGroup& group : groups) {
    for (const MediaTrack& track : group.Tracks) joiner.Join(track, group.Url, group.Dash);
  }
  return joiner.Finish(keep_segments, playlists);
}

}  // namespace orvanta::convert
