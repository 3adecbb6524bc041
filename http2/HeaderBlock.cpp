#include "http2/HeaderBlock.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>

#include "http2/Frames.h"

namespace orvanta::http2 {

namespace {

/// HPACK's size of a header list counts each field's name and value and 32 octets more.
constexpr std::size_t kFieldOverhead = 32;

std::string_view View(const std::uint8_t* bytes, std::size_t n) {
  return n == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

HeaderField HeaderBlock::Field(std::size_t i) const {
  if (i >= fields_.size()) return {};
  const Entry& e = fields_[i];
  const std::string_view text(text_);
  return {text.substr(e.At, e.NameLength), text.substr(e.At + e.NameLength, e.ValueLength)};
}

std::optional<std::string_view> HeaderBlock::Find(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const HeaderField f = Field(i);
    if (f.Name == name) return f.Value;
  }
  return std::nullopt;
}

int HeaderBlock::Status() const {
  const auto status = Find(":status");
  if (!status || status->size() != 3) return -1;
  int value = 0;
  for (const char c : *status) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value >= 100 ? value : -1;
}

void HeaderBlock::Reset(BlockState state) {
  text_.clear();
  fields_.clear();
  list_size_ = 0;
  dropped_ = 0;
  state_ = state;
}

void HeaderBlock::Add(std::string_view name, std::string_view value, std::size_t limit) {
  const std::size_t size = name.size() + value.size() + kFieldOverhead;
  if (size > limit || list_size_ > limit - size) {
    ++dropped_;
    return;
  }
  list_size_ += size;
  fields_.push_back({static_cast<std::uint32_t>(text_.size()),
                     static_cast<std::uint32_t>(name.size()),
                     static_cast<std::uint32_t>(value.size())});
  text_.append(name).append(value);
}

std::size_t HeaderBlock::Footprint() const {
  return text_.capacity() + fields_.capacity() * sizeof(Entry);
}

void HeaderBlock::Trim(std::size_t keep) {
  if (Footprint() <= keep) return;
  std::string().swap(text_);
  std::vector<Entry>().swap(fields_);
  Reset(state_);
}

HeaderDecoder::HeaderDecoder(std::size_t max_list, std::uint32_t max_table)
    : max_list_(max_list),
      max_table_(max_table),
      wanted_limit_(std::min(kDefaultHeaderTableSize, max_table)),
      applied_limit_(kDefaultHeaderTableSize) {}

HeaderDecoder::~HeaderDecoder() {
  if (inflater_ != nullptr) nghttp2_hd_inflate_del(inflater_);
}

void HeaderDecoder::SetTableLimit(std::uint32_t size) {
  wanted_limit_ = std::min(size, max_table_);
}

void HeaderDecoder::Begin() {
  // Memory of a large block before is given back between blocks, so an idle direction holds
  // little.
  block_.Trim(16 * 1024);
  block_bytes_ = 0;
  in_block_ = true;
  if (poisoned_) {
    block_.Reset(BlockState::Undecodable);
    return;
  }
  block_.Reset(BlockState::Decoded);
  if (inflater_ == nullptr && nghttp2_hd_inflate_new(&inflater_) != 0) {
    inflater_ = nullptr;
    Poison();
    return;
  }
  // The table size may change only between blocks.
  if (wanted_limit_ != applied_limit_) {
    if (nghttp2_hd_inflate_change_table_size(inflater_, wanted_limit_) != 0) {
      Poison();
      return;
    }
    applied_limit_ = wanted_limit_;
  }
}

void HeaderDecoder::Feed(std::span<const std::uint8_t> piece) {
  if (!in_block_) return;
  block_bytes_ += piece.size();
  if (poisoned_ || piece.empty()) return;
  if (!Inflate(piece, false)) Poison();
}

void HeaderDecoder::Fail() {
  if (!poisoned_) Poison();
}

const HeaderBlock& HeaderDecoder::Finish() {
  if (in_block_ && !poisoned_ && !Inflate({}, true)) Poison();
  in_block_ = false;
  return block_;
}

bool HeaderDecoder::Inflate(std::span<const std::uint8_t> in, bool final) {
  static constexpr std::uint8_t kNothing = 0;
  for (;;) {
    nghttp2_nv nv{};
    int inflate_flags = 0;
    const ssize_t used =
        nghttp2_hd_inflate_hd2(inflater_, &nv, &inflate_flags, in.empty() ? &kNothing : in.data(),
                               in.size(), final ? 1 : 0);
    if (used < 0 || static_cast<std::size_t>(used) > in.size()) return false;
    in = in.subspan(static_cast<std::size_t>(used));
    if ((inflate_flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
      block_.Add(View(nv.name, nv.namelen), View(nv.value, nv.valuelen), max_list_);
    }
    if ((inflate_flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
      nghttp2_hd_inflate_end_headers(inflater_);
      return true;
    }
    if ((inflate_flags & NGHTTP2_HD_INFLATE_EMIT) == 0) {
      // All taken (a final call that reaches here ended inside a field); a call that took
      // nothing and emitted nothing would never move on.
      return in.empty() && !final;
    }
  }
}

void HeaderDecoder::Poison() {
  poisoned_ = true;
  if (inflater_ != nullptr) {
    nghttp2_hd_inflate_del(inflater_);
    inflater_ = nullptr;
  }
  block_.Trim(0);  // a poisoned decoder never fills it again
  block_.Reset(BlockState::Undecodable);
}

std::size_t HeaderDecoder::Footprint() const {
  std::size_t bytes = block_.Footprint();
  if (inflater_ != nullptr) bytes += nghttp2_hd_inflate_get_dynamic_table_size(inflater_);
  return bytes;
}

}  // namespace orvanta::http2
