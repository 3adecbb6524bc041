#include "capture/Http2Stage.h"

#include <new>

#include "http2/Frames.h"

namespace orvanta::capture {
namespace {

/// A server's first SETTINGS carries a handful of settings; more than this is not taken for
/// one.
constexpr std::uint32_t kMaxFirstSettings = 64;

std::unique_ptr<Http2Stage> NewStage(http::ExchangeSink& out, http::LookAheadSource& buffers,
                                     const http2::Limits& limits) {
  return std::unique_ptr<Http2Stage>(new (std::nothrow) Http2Stage(out, buffers, limits));
}

}  // namespace

Http2Stage::Http2Stage(http::ExchangeSink& out, http::LookAheadSource& buffers,
                       const http2::Limits& limits)
    : exchanges_(out, buffers, "2"), frames_(exchanges_, limits) {}

void Http2Stage::StartUpgraded(const http::UpgradeView& upgrade) {
  http2::UpgradeRequest request;
  request.Method = upgrade.Method;
  request.Scheme = upgrade.Request.Scheme;
  request.Authority = upgrade.Request.Authority;
  request.Path = upgrade.Request.Target;
  request.Http2Settings = upgrade.Http2Settings;
  frames_.StartUpgraded(request);
}

ServerStart MatchServerStart(std::span<const std::uint8_t> first) {
  //   0 length (u24): a handful of settings | 3 type 4 (SETTINGS) | 4 flags 0 | 5 stream 0 (u32)
  constexpr std::uint8_t kSettings = static_cast<std::uint8_t>(http2::FrameType::Settings);
  constexpr std::uint32_t kMaxLength = 6 * kMaxFirstSettings;
  const std::uint8_t expected[http2::kFrameHeaderSize] = {0, 0, 0, kSettings, 0, 0, 0, 0, 0};
  for (std::size_t at = 0; at < first.size() && at < http2::kFrameHeaderSize; ++at) {
    const bool length = at < 3;
    if (at == 1 && first[at] > (kMaxLength >> 8)) return ServerStart::No;
    if (!length && first[at] != expected[at]) return ServerStart::No;
    if (at == 0 && first[at] != 0) return ServerStart::No;
  }
  http2::FrameHeader h;
  if (!http2::ReadFrameHeader(first, h)) return ServerStart::NeedMore;
  return h.Length % 6 == 0 && h.Length <= kMaxLength ? ServerStart::Yes : ServerStart::No;
}

MessageStageFactory::Made Http2Stages::Make(std::span<const std::uint8_t> first,
                                            http::ExchangeSink& out,
                                            http::LookAheadSource& buffers) {
  Made made;
  switch (http2::MatchPreface(first)) {
    case http2::PrefaceMatch::Yes:
      made.Stage = NewStage(out, buffers, limits_);
      made.FromClient = true;
      return made;
    case http2::PrefaceMatch::NeedMore:
      made.NeedMore = true;
      return made;
    case http2::PrefaceMatch::No:
      break;
  }
  switch (MatchServerStart(first)) {
    case ServerStart::Yes:
      made.Stage = NewStage(out, buffers, limits_);
      made.FromClient = false;
      return made;
    case ServerStart::NeedMore:
      made.NeedMore = true;
      return made;
    case ServerStart::No:
      return made;
  }
  return made;
}

std::unique_ptr<http::MessageStage> Http2Stages::MakeForProtocol(std::string_view alpn,
                                                                 http::ExchangeSink& out,
                                                                 http::LookAheadSource& buffers) {
  if (alpn != "h2") return nullptr;
  return NewStage(out, buffers, limits_);
}

std::unique_ptr<http::MessageStage> Http2Stages::MakeUpgraded(const http::UpgradeView& upgrade,
                                                              http::ExchangeSink& out,
                                                              http::LookAheadSource& buffers) {
  if (upgrade.Protocol != "h2c") return nullptr;
  std::unique_ptr<Http2Stage> stage = NewStage(out, buffers, limits_);
  if (stage) stage->StartUpgraded(upgrade);
  return stage;
}

}  // namespace orvanta::capture
