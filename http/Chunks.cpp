#include "http/Chunks.h"

#include <algorithm>
#include <limits>

#include "util/ByteReader.h"

namespace orvanta::http {
namespace {

constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kLf = '\n';

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view DescribeDamage(BodyDamage damage) {
  switch (damage) {
    case BodyDamage::None:
      return "complete";
    case BodyDamage::CutInChunkSize:
      return "the capture ends before the last chunk (in or before a chunk-size line)";
    case BodyDamage::CutInChunkData:
      return "the capture ends inside a chunk";
    case BodyDamage::BadChunkSize:
      return "a chunk-size line is not valid";
    case BodyDamage::ChunkSizeOverflow:
      return "a chunk size does not fit in 64 bits";
    case BodyDamage::BadChunkEnd:
      return "a chunk's data is not followed by CR LF";
    case BodyDamage::CutInStream:
      return "the compressed data ends before the end of its stream";
    case BodyDamage::CorruptStream:
      return "the compressed data is damaged";
    case BodyDamage::OutOfMemory:
      return "out of memory for the decompressor";
    case BodyDamage::DecodedLimit:
      return "the decoded size reached its bound";
  }
  return "unknown";
}

ChunkDecoder::Run ChunkDecoder::Next(std::span<const std::uint8_t> bytes) {
  util::ByteReader r(bytes);
  if (state_ == State::Data) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, r.Size()));
    remaining_ -= take;
    if (remaining_ == 0) state_ = State::DataCr;
    return {take, true};
  }
  std::size_t at = 0;
  while (at < r.Size() && state_ != State::Data && state_ != State::Done &&
         damage_ == BodyDamage::None) {
    if (state_ == State::TrailerLine) {
      const std::size_t lf = r.Find(at, kLf);
      if (lf == util::ByteReader::kNotFound) return {r.Size(), false};
      at = lf + 1;
      state_ = State::TrailerStart;
      continue;
    }
    if (!Step(r.U8(at))) break;  // the bad byte stays unread
    ++at;
  }
  return {at, false};
}

BodyDamage ChunkDecoder::DamageAtEnd() const {
  switch (state_) {
    case State::SizeDigits:
    case State::SizeRest:
    case State::SizeLf:
    case State::DataCr:
    case State::DataLf:
      return BodyDamage::CutInChunkSize;
    case State::Data:
      return BodyDamage::CutInChunkData;
    case State::TrailerStart:
    case State::TrailerLine:
    case State::TrailerEndLf:
    case State::Done:
      return BodyDamage::None;
  }
  return BodyDamage::None;
}

bool ChunkDecoder::Step(std::uint8_t c) {
  switch (state_) {
    case State::SizeDigits: {
      if (++line_length_ > kMaxSizeLine) return Fail(BodyDamage::BadChunkSize);
      const int digit = HexDigit(c);
      if (digit >= 0) {
        if (remaining_ > (std::numeric_limits<std::uint64_t>::max() >> 4))
          return Fail(BodyDamage::ChunkSizeOverflow);
        remaining_ = (remaining_ << 4) | static_cast<std::uint64_t>(digit);
        has_digits_ = true;
        return true;
      }
      if (!has_digits_) return Fail(BodyDamage::BadChunkSize);
      state_ = State::SizeRest;
      return Step(c);
    }
    case State::SizeRest:
      if (++line_length_ > kMaxSizeLine) return Fail(BodyDamage::BadChunkSize);
      if (c == kCr) {
        state_ = State::SizeLf;
      } else if (c == kLf) {
        EndSizeLine();
      } else if (c == ';') {
        in_extension_ = true;
      } else if (c != ' ' && c != '\t' && !in_extension_) {
        return Fail(BodyDamage::BadChunkSize);
      }
      return true;
    case State::SizeLf:
      if (c != kLf) return Fail(BodyDamage::BadChunkSize);
      EndSizeLine();
      return true;
    case State::DataCr:
      if (c == kCr) {
        state_ = State::DataLf;
        return true;
      }
      [[fallthrough]];
    case State::DataLf:
      if (c != kLf) return Fail(BodyDamage::BadChunkEnd);
      StartSizeLine();
      return true;
    case State::TrailerStart:
      state_ = c == kCr ? State::TrailerEndLf : c == kLf ? State::Done : State::TrailerLine;
      return true;
    case State::TrailerEndLf:
      state_ = c == kLf ? State::Done : State::TrailerLine;
      return true;
    case State::Data:
    case State::TrailerLine:
    case State::Done:
      return true;  // read by Next
  }
  return true;
}

void ChunkDecoder::StartSizeLine() {
  state_ = State::SizeDigits;
  remaining_ = 0;
  has_digits_ = false;
  line_length_ = 0;
  in_extension_ = false;
}

void ChunkDecoder::EndSizeLine() {
  state_ = remaining_ == 0 ? State::TrailerStart : State::Data;
}

std::size_t DechunkPrefix(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out,
                          bool& whole) {
  ChunkDecoder chunks;
  std::size_t copied = 0;
  std::size_t at = 0;
  while (copied < out.size() && at < raw.size()) {
    const ChunkDecoder::Run run = chunks.Next(raw.subspan(at));
    if (run.consumed == 0) break;
    if (run.data) {
      const std::size_t n = std::min(run.consumed, out.size() - copied);
      std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(at), n,
                  out.begin() + static_cast<std::ptrdiff_t>(copied));
      copied += n;
    }
    at += run.consumed;
    if (chunks.Done() || chunks.Damage() != BodyDamage::None) break;
  }
  whole = chunks.Done();
  return copied;
}

}  // namespace orvanta::http
