// DASH manifests: the MPD's periods, adaptation sets and representations turned into tracks.

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "convert/StreamManifest.h"
#include "convert/UrlReference.h"
#include "convert/XmlReader.h"

namespace orvanta::convert {
namespace {

// A SegmentTimeline entry: r + 1 segments of duration d from time t (t absent: where the one
// before ended; r = -1: up to the end of the period).
struct TimelineEntry {
  std::optional<std::uint64_t> Time;
  std::uint64_t Duration = 0;
  std::int64_t Repeat = 0;
};

// A SegmentTemplate's attributes; those of an inner level replace the outer ones one by one.
struct TemplateInfo {
  bool Present = false;
  std::optional<std::string> Media, Initialization;
  std::optional<std::uint64_t> StartNumber, Timescale, Duration;
  // Separate from the list itself: an empty SegmentTimeline still counts as one and hides the
  // timelines of outer levels.
  bool HasTimeline = false;
  std::vector<TimelineEntry> Timeline;
  // In an overlay of the levels: the timeline of the innermost level that has one.
  const std::vector<TimelineEntry>* TimelineOf = nullptr;
};

// An empty Media means the segment lies in the file at the representation's base URL, and an empty
// Range means no byte range was given.
struct ListEntry {
  std::string Media;
  std::string Range;
};

struct ListInfo {
  bool Present = false;
  bool HasInit = false;
  std::string InitUrl;
  std::string InitRange;
  std::vector<ListEntry> Urls;
};

// The inherited state of one of the four levels MPD, Period, AdaptationSet, Representation.
struct Level {
  std::string BaseUrl;
  // Tells a level's own BaseURL from the copy it inherited. The first one that resolves sets it,
  // and FinishRepresentation needs it to recognise a representation that is a single file.
  bool BaseUrlSet = false;
  TemplateInfo Template;
  ListInfo List;
};

enum class Element {
  Other,
  Mpd,
  Period,
  AdaptationSet,
  Representation,
  BaseUrl,
  SegmentTemplate,
  SegmentTimeline,
  S,
  SegmentList,
  Initialization,
  SegmentUrl,
};

Element ElementOf(std::string_view name) {
  if (name == "MPD") return Element::Mpd;
  if (name == "Period") return Element::Period;
  if (name == "AdaptationSet") return Element::AdaptationSet;
  if (name == "Representation") return Element::Representation;
  if (name == "BaseURL") return Element::BaseUrl;
  if (name == "SegmentTemplate") return Element::SegmentTemplate;
  if (name == "SegmentTimeline") return Element::SegmentTimeline;
  if (name == "S") return Element::S;
  if (name == "SegmentList") return Element::SegmentList;
  if (name == "Initialization") return Element::Initialization;
  if (name == "SegmentURL") return Element::SegmentUrl;
  return Element::Other;
}

const std::string_view* Find(std::span<const XmlAttribute> attributes, std::string_view name) {
  for (const auto& a : attributes) {
    if (a.Name == name) return &a.Value;
  }
  return nullptr;
}

// What an element says it carries: its contentType, else the type before the '/' of its
// mimeType; lower case, letters only and short, else nothing.
std::string ContentOf(std::span<const XmlAttribute> attributes) {
  constexpr std::size_t kLongest = 16;
  std::string_view said;
  if (const std::string_view* type = Find(attributes, "contentType")) {
    said = *type;
  } else if (const std::string_view* mime = Find(attributes, "mimeType")) {
    said = mime->substr(0, mime->find('/'));
  }
  std::string content;
  if (said.size() > kLongest) return content;
  for (const char c : said) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower < 'a' || lower > 'z') return {};
    content.push_back(lower);
  }
  return content;
}

std::optional<std::uint64_t> Unsigned(const std::string_view* text) {
  if (text == nullptr || text->empty() || text->size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<std::int64_t> Signed(const std::string_view* text) {
  if (text != nullptr && !text->empty() && text->front() == '-') {
    const std::string_view digits = text->substr(1);
    const auto magnitude = Unsigned(&digits);
    if (!magnitude || *magnitude > (1ull << 62)) return std::nullopt;
    return -static_cast<std::int64_t>(*magnitude);
  }
  const auto value = Unsigned(text);
  if (!value || *value > (1ull << 62)) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// An xs:duration as manifests write it ("PT1H2M3.5S", "P1DT2H"); seconds, or none.
std::optional<double> DurationSeconds(const std::string_view* text) {
  if (text == nullptr || text->size() < 2 || text->size() > 64 || (*text)[0] != 'P') {
    return std::nullopt;
  }
  double total = 0;
  double number = 0;
  double scale = 0;  // 0: the integer part; else the weight of the next fraction digit
  bool digits = false;
  bool in_time = false;
  for (std::size_t i = 1; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c >= '0' && c <= '9') {
      if (scale == 0) {
        number = number * 10 + (c - '0');
      } else {
        number += scale * (c - '0');
        scale /= 10;
      }
      digits = true;
      continue;
    }
    if (c == '.' && scale == 0) {
      scale = 0.1;
      continue;
    }
    if (c == 'T') {
      in_time = true;
      continue;
    }
    if (!digits) return std::nullopt;
    if (c == 'D' && !in_time) {
      total += number * 86400;
    } else if (c == 'H' && in_time) {
      total += number * 3600;
    } else if (c == 'M' && in_time) {
      total += number * 60;
    } else if (c == 'S' && in_time) {
      total += number;
    } else {
      return std::nullopt;
    }
    number = 0;
    scale = 0;
    digits = false;
  }
  if (digits || !std::isfinite(total)) return std::nullopt;
  return total;
}

// "first-last" of mediaRange and range.
bool ParseRange(std::string_view text, SegmentRef& ref) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view first = text.substr(0, dash);
  const std::string_view last = text.substr(dash + 1);
  const auto a = Unsigned(&first);
  const auto b = Unsigned(&last);
  if (!a || !b || *b < *a) return false;
  ref.HasRange = true;
  ref.RangeStart = *a;
  ref.RangeLength = *b - *a + 1;
  return true;
}

// Fills in the identifiers of a template: $RepresentationID$, $Number$, $Bandwidth$, $Time$,
// each with an optional %0Nd width, and $$ for a dollar sign. Unknown identifiers stay.
std::string Substitute(std::string_view pattern, std::string_view id, std::uint64_t number,
                       std::uint64_t bandwidth, std::uint64_t time) {
  std::string out;
  out.reserve(pattern.size() + 16);
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::size_t dollar = pattern.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(pattern.substr(i));
      break;
    }
    out.append(pattern.substr(i, dollar - i));
    const std::size_t close = pattern.find('$', dollar + 1);
    // A dollar sign without a partner is ordinary text, and the rest is copied as it stands.
    if (close == std::string_view::npos) {
      out.append(pattern.substr(dollar));
      break;
    }
    std::string_view name = pattern.substr(dollar + 1, close - dollar - 1);
    i = close + 1;
    if (name.empty()) {
      out.push_back('$');
      continue;
    }
    std::size_t width = 0;
    const std::size_t percent = name.find('%');
    std::string_view format;
    if (percent != std::string_view::npos) {
      format = name.substr(percent + 1);
      name = name.substr(0, percent);
    }
    if (!format.empty()) {
      // %0Nd (also %Nd and %d); other conversions are left as written.
      std::size_t k = format.front() == '0' ? 1 : 0;
      // For "$Number%05d$" the format is "05d": the zero is skipped, the width becomes 5, and
      // number 7 is written as 00007. The loop stops once the width reaches 64, so a long run of
      // digits cannot overflow it.
      while (k < format.size() && format[k] >= '0' && format[k] <= '9' && width < 64) {
        width = width * 10 + static_cast<std::size_t>(format[k] - '0');
        ++k;
      }
      // The length is compared first, so format[k] is not read past the end when the d is missing.
      // Anything after the d also leaves the identifier as written.
      if (k + 1 != format.size() || format[k] != 'd' || width > 32) {
        out.append(pattern.substr(dollar, close - dollar + 1));
        continue;
      }
    }
    std::optional<std::uint64_t> value;
    if (name == "Number") value = number;
    if (name == "Bandwidth") value = bandwidth;
    if (name == "Time") value = time;
    // The id is text and takes no width. With a format it falls through to the branch below and
    // stays as written.
    if (name == "RepresentationID" && format.empty()) {
      out.append(id);
      continue;
    }
    if (!value) {
      out.append(pattern.substr(dollar, close - dollar + 1));
      continue;
    }
    const std::string digits = std::to_string(*value);
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out.append(digits);
  }
  return out;
}

// Merges one level into the result. Called from the outermost level to the innermost, it lets
// inner attributes win while those they leave out stay inherited; a timeline is replaced as a
// whole.
void Overlay(TemplateInfo& into, const TemplateInfo& inner) {
  if (!inner.Present) return;
  into.Present = true;
  if (inner.Media) into.Media = inner.Media;
  if (inner.Initialization) into.Initialization = inner.Initialization;
  if (inner.StartNumber) into.StartNumber = inner.StartNumber;
  if (inner.Timescale) into.Timescale = inner.Timescale;
  if (inner.Duration) into.Duration = inner.Duration;
  if (inner.HasTimeline) {
    into.HasTimeline = true;
    // Points into the level instead of copying the entries, so the level must stay unchanged while
    // the overlay is in use.
    into.TimelineOf = &inner.Timeline;
  }
}

class DashReader final : public XmlHandler {
 public:
  DashReader(std::string_view text, std::string_view url) : text_(text) {
    levels_[0].BaseUrl = std::string(url);
  }

  StreamManifest Run() {
    XmlBounds bounds;
    bounds.MaxDepth = kMaxXmlDepth;
    bounds.MaxLength = kMaxManifestLine;
    const XmlResult read = ReadXml(text_, bounds, *this);
    if (result_.Kind == ManifestKind::None) return {};
    if (read != XmlResult::Done) result_.Truncated = true;
    return std::move(result_);
  }

  bool OnStart(std::string_view name, std::span<const XmlAttribute> attributes) override {
    Start(name, attributes);
    // The root is not an MPD: nothing more to read.
    return result_.Kind != ManifestKind::None;
  }
  bool OnEnd(std::string_view) override {
    End();
    return true;
  }
  bool OnText(std::string_view text) override {
    if (!stack_.empty() && stack_.back() == Element::BaseUrl) base_text_.append(text);
    return true;
  }

 private:
  // The level (0 MPD .. 3 Representation) the innermost open structural element stands for.
  int CurrentLevel() const { return level_; }
  Element Parent() const { return stack_.size() >= 2 ? stack_[stack_.size() - 2] : Element::Other; }

  // Resets a level for a newly opened element, so nothing of its previous sibling remains. The
  // base URL alone is copied down here; templates and lists stay at their levels until
  // FinishRepresentation looks through them. The level must be at least 1.
  void EnterLevel(int level) {
    level_ = level;
    levels_[level] = Level();
    levels_[level].BaseUrl = levels_[level - 1].BaseUrl;
  }

  void Start(std::string_view name, std::span<const XmlAttribute> attributes) {
    const Element element = ElementOf(name);
    stack_.push_back(element);
    if (stack_.size() == 1) {
      if (element != Element::Mpd) return;
      result_.Kind = ManifestKind::Dash;
      const std::string_view* type = Find(attributes, "type");
      result_.Ended = type == nullptr || *type == "static";
      presentation_seconds_ = DurationSeconds(Find(attributes, "mediaPresentationDuration"));
      return;
    }
    const Element parent = Parent();
    switch (element) {
      case Element::Period:
        if (parent != Element::Mpd) break;
        EnterLevel(1);
        period_seconds_ = DurationSeconds(Find(attributes, "duration"));
        break;
      case Element::AdaptationSet:
        if (parent != Element::Period) break;
        EnterLevel(2);
        adaptation_content_ = ContentOf(attributes);
        break;
      case Element::Representation: {
        if (parent != Element::AdaptationSet) break;
        EnterLevel(3);
        const std::string_view* id = Find(attributes, "id");
        representation_id_ = id != nullptr ? *id : std::string();
        representation_content_ = ContentOf(attributes);
        if (representation_content_.empty()) representation_content_ = adaptation_content_;
        bandwidth_ = Unsigned(Find(attributes, "bandwidth")).value_or(0);
        break;
      }
      case Element::BaseUrl:
        base_text_.clear();
        break;
      case Element::SegmentTemplate: {
        if (!IsLevelElement(parent)) break;
        TemplateInfo& t = levels_[level_].Template;
        t = TemplateInfo();
        t.Present = true;
        if (const auto* v = Find(attributes, "media")) t.Media = *v;
        if (const auto* v = Find(attributes, "initialization")) t.Initialization = *v;
        t.StartNumber = Unsigned(Find(attributes, "startNumber"));
        t.Timescale = Unsigned(Find(attributes, "timescale"));
        t.Duration = Unsigned(Find(attributes, "duration"));
        break;
      }
      case Element::SegmentTimeline:
        if (parent == Element::SegmentTemplate) levels_[level_].Template.HasTimeline = true;
        break;
      case Element::S: {
        if (parent != Element::SegmentTimeline || stack_.size() < 3 ||
            stack_[stack_.size() - 3] != Element::SegmentTemplate) {
          break;
        }
        auto& timeline = levels_[level_].Template.Timeline;
        if (timeline.size() >= kMaxManifestSegments) {
          result_.Truncated = true;
          break;
        }
        TimelineEntry& entry = timeline.emplace_back();
        entry.Time = Unsigned(Find(attributes, "t"));
        entry.Duration = Unsigned(Find(attributes, "d")).value_or(0);
        entry.Repeat = Signed(Find(attributes, "r")).value_or(0);
        break;
      }
      case Element::SegmentList:
        if (!IsLevelElement(parent)) break;
        levels_[level_].List = ListInfo();
        levels_[level_].List.Present = true;
        break;
      case Element::Initialization:
        if (parent == Element::SegmentList) {
          ListInfo& list = levels_[level_].List;
          list.HasInit = true;
          if (const auto* v = Find(attributes, "sourceURL")) list.InitUrl = *v;
          if (const auto* v = Find(attributes, "range")) list.InitRange = *v;
        }
        break;
      case Element::SegmentUrl:
        if (parent == Element::SegmentList) {
          ListInfo& list = levels_[level_].List;
          if (list.Urls.size() >= kMaxManifestSegments) {
            result_.Truncated = true;
            break;
          }
          ListEntry& entry = list.Urls.emplace_back();
          if (const auto* v = Find(attributes, "media")) entry.Media = *v;
          if (const auto* v = Find(attributes, "mediaRange")) entry.Range = *v;
        }
        break;
      default:
        break;
    }
  }

  // True when `parent` is the open element of the current level, so that a child of it
  // (BaseURL, SegmentTemplate, SegmentList) belongs to that level.
  bool IsLevelElement(Element parent) const {
    static constexpr Element kLevelElements[] = {Element::Mpd, Element::Period,
                                                 Element::AdaptationSet, Element::Representation};
    return parent == kLevelElements[level_];
  }

  void End() {
    const Element element = stack_.back();
    // Has to be read before the pop, while the ending element is still on top of the stack.
    const Element parent = Parent();
    stack_.pop_back();
    switch (element) {
      case Element::BaseUrl:
        // The first BaseURL that resolves wins, and further ones, which manifests list as
        // alternatives, are passed over. It resolves against the enclosing level, not against this
        // level's own value.
        if (IsLevelElement(parent) && !levels_[level_].BaseUrlSet) {
          // The MPD's BaseURL resolves against the manifest's URL, which level 0 starts with.
          const std::string& outer = levels_[level_ == 0 ? 0 : level_ - 1].BaseUrl;
          std::string resolved = ResolveUrl(outer, base_text_);
          if (!resolved.empty()) {
            levels_[level_].BaseUrl = std::move(resolved);
            levels_[level_].BaseUrlSet = true;
          }
        }
        break;
      case Element::Representation:
        if (level_ == 3 && parent == Element::AdaptationSet) {
          // Done at the end tag, when the representation's own BaseURL, template and list have
          // been read. The level drops back afterwards, because the work reads levels_[3].
          FinishRepresentation();
          level_ = 2;
        }
        break;
      case Element::AdaptationSet:
        if (level_ == 2 && parent == Element::Period) level_ = 1;
        break;
      case Element::Period:
        if (level_ == 1 && parent == Element::Mpd) level_ = 0;
        break;
      default:
        break;
    }
  }

  // The track of a representation id: later periods repeat their representations' ids and
  // continue those tracks; a representation without an id has a track of its own.
  MediaTrack* TrackFor(const std::string& id) {
    if (!id.empty()) {
      if (const auto known = track_of_id_.find(id); known != track_of_id_.end()) {
        return &result_.Tracks[known->second];
      }
    }
    if (result_.Tracks.size() >= kMaxManifestTracks) return nullptr;
    if (!id.empty()) track_of_id_.emplace(id, result_.Tracks.size());
    MediaTrack& track = result_.Tracks.emplace_back();
    track.Id = id;
    track.Content = representation_content_;
    track.Fragmented = true;
    return &track;
  }

  // Appends one segment, or marks the result as truncated and returns false, on which the callers
  // give up the rest of the representation. The limits on count and URL bytes hold for the whole
  // manifest, not per track.
  bool Add(MediaTrack& track, SegmentRef ref, std::int32_t init, double duration) {
    if (ref.Url.empty()) {
      result_.Truncated = true;
      return false;
    }
    // url_bytes_ never exceeds the limit, so the subtraction cannot wrap; adding the sizes first
    // would need a check of its own.
    if (segments_ >= kMaxManifestSegments || ref.Url.size() > kMaxManifestUrlBytes - url_bytes_) {
      result_.Truncated = true;
      return false;
    }
    ++segments_;
    url_bytes_ += ref.Url.size();
    MediaSegment& segment = track.Segments.emplace_back();
    segment.Ref = std::move(ref);
    segment.Init = init;
    segment.Duration = duration;
    return true;
  }

  // Init segments count towards the same limits as media segments. The index returned is stored in
  // each segment that needs it, so a track continued in a later period can switch to another init
  // segment; -1 means none.
  std::int32_t AddInit(MediaTrack& track, SegmentRef ref) {
    if (ref.Url.empty() || segments_ >= kMaxManifestSegments ||
        ref.Url.size() > kMaxManifestUrlBytes - url_bytes_) {
      result_.Truncated = true;
      return -1;
    }
    ++segments_;
    url_bytes_ += ref.Url.size();
    track.Inits.push_back(std::move(ref));
    return static_cast<std::int32_t>(track.Inits.size() - 1);
  }

  // Turns the collected levels into segments of one track. A template with a media pattern comes
  // first, then a segment list, then the representation's own BaseURL as a single file. If none
  // applies, the track gets no segments here.
  void FinishRepresentation() {
    if (segments_ >= kMaxManifestSegments) {
      result_.Truncated = true;
      return;
    }
    const std::string& base = levels_[3].BaseUrl;
    TemplateInfo t;
    for (int level = 0; level <= 3; ++level) Overlay(t, levels_[level].Template);
    const ListInfo* list = nullptr;
    // Lists are not merged: the innermost level that has one supplies all of it.
    for (int level = 3; level >= 0 && list == nullptr; --level) {
      if (levels_[level].List.Present) list = &levels_[level].List;
    }
    MediaTrack* track = TrackFor(representation_id_);
    if (track == nullptr) {
      result_.Truncated = true;
      return;
    }
    // A period without a duration of its own uses that of the whole presentation; both may be
    // missing.
    const std::optional<double> span = period_seconds_ ? period_seconds_ : presentation_seconds_;
    if (t.Present && t.Media) {
      std::int32_t init = -1;
      if (t.Initialization) {
        SegmentRef ref;
        ref.Url =
            ResolveUrl(base, Substitute(*t.Initialization, representation_id_, 0, bandwidth_, 0));
        init = AddInit(*track, std::move(ref));
      }
      // A timescale of 0 is treated as 1, because it is a divisor below.
      const std::uint64_t timescale = t.Timescale.value_or(1) == 0 ? 1 : t.Timescale.value_or(1);
      std::uint64_t number = t.StartNumber.value_or(1);
      auto add = [&](std::uint64_t time, std::uint64_t duration) {
        SegmentRef ref;
        ref.Url =
            ResolveUrl(base, Substitute(*t.Media, representation_id_, number, bandwidth_, time));
        ++number;
        return Add(*track, std::move(ref), init,
                   static_cast<double>(duration) / static_cast<double>(timescale));
      };
      if (t.HasTimeline) {
        std::uint64_t time = 0;
        const std::vector<TimelineEntry>& timeline = *t.TimelineOf;
        for (std::size_t i = 0; i < timeline.size(); ++i) {
          const TimelineEntry& e = timeline[i];
          // Without its own time an entry goes on from where the previous one ended, since time is
          // advanced after each segment.
          if (e.Time) time = *e.Time;
          std::int64_t repeat = e.Repeat;
          if (repeat < 0) {
            // Up to the next entry's time, or to the end of the period.
            std::optional<std::uint64_t> until;
            if (i + 1 < timeline.size() && timeline[i + 1].Time) {
              until = timeline[i + 1].Time;
            } else if (span) {
              until = static_cast<std::uint64_t>(*span * static_cast<double>(timescale));
            }
            // Rounds up, so a last partial segment is included, then subtracts one because repeat
            // counts the extra segments. From time 0 until 10 with a duration of 4, (10 + 3) / 4
            // is 3 and repeat is 2: segments at 0, 4 and 8. With no usable end, one segment is
            // added.
            repeat =
                (until && e.Duration > 0 && *until > time)
                    ? static_cast<std::int64_t>((*until - time + e.Duration - 1) / e.Duration) - 1
                    : 0;
          }
          for (std::int64_t k = 0; k <= repeat; ++k) {
            // A huge repeat count ends here, when Add reaches the segment limit.
            if (!add(time, e.Duration)) return;
            time += e.Duration;
          }
        }
      } else if (t.Duration && *t.Duration > 0 && span) {
        const double each = static_cast<double>(*t.Duration) / static_cast<double>(timescale);
        // A duration of 4000 at timescale 1000 is 4 s, so a span of 10 s gives 2.5, rounded up to
        // 3 segments. The small subtraction keeps a quotient just above a whole number through
        // floating-point error from adding one more.
        const double count = std::ceil(*span / each - 1e-9);
        if (count > static_cast<double>(kMaxManifestSegments)) {
          result_.Truncated = true;
        }
        // The cap is applied before the conversion, so a very large quotient is never cast to an
        // integer.
        const auto n =
            static_cast<std::uint64_t>(std::min(count, static_cast<double>(kMaxManifestSegments)));
        for (std::uint64_t k = 0; k < n; ++k) {
          if (!add(k * *t.Duration, *t.Duration)) return;
        }
      } else {
        result_.Truncated = true;  // no way to tell how many segments there are
      }
      return;
    }
    if (list != nullptr) {
      std::int32_t init = -1;
      if (list->HasInit) {
        SegmentRef ref;
        // Without a sourceURL the init segment is part of the file at the base URL, usually picked
        // out by its range.
        ref.Url = list->InitUrl.empty() ? base : ResolveUrl(base, list->InitUrl);
        if (!list->InitRange.empty() && !ParseRange(list->InitRange, ref)) {
          result_.Truncated = true;
        }
        init = AddInit(*track, std::move(ref));
      }
      for (const auto& entry : list->Urls) {
        SegmentRef ref;
        ref.Url = entry.Media.empty() ? base : ResolveUrl(base, entry.Media);
        if (!entry.Range.empty() && !ParseRange(entry.Range, ref)) result_.Truncated = true;
        // No duration is collected from a segment list, so 0 is passed.
        if (!Add(*track, std::move(ref), init, 0)) return;
      }
      return;
    }
    // An inherited BaseURL is not enough, since it may be just the common prefix of many files.
    if (levels_[3].BaseUrlSet) {
      // A representation that is one file.
      SegmentRef ref;
      ref.Url = base;
      (void)Add(*track, std::move(ref), -1, span.value_or(0));
    }
  }

  std::string_view text_;
  StreamManifest result_;
  std::vector<Element> stack_;
  Level levels_[4];
  int level_ = 0;
  std::string base_text_;
  std::string representation_id_;
  std::string adaptation_content_, representation_content_;
  std::uint64_t bandwidth_ = 0;
  std::optional<double> presentation_seconds_, period_seconds_;
  // Counts media and init segments of all tracks together.
  std::size_t segments_ = 0;
  std::size_t url_bytes_ = 0;
  std::unordered_map<std::string, std::size_t> track_of_id_;
};

}  // namespace

StreamManifest ParseDashManifest(std::string_view text, std::string_view url) {
  return DashReader(text, url).Run();
}

}  // namespace orvanta::convert
