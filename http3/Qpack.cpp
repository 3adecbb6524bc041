#include "http3/Qpack.h"

#include <nghttp3/nghttp3.h>

#include <string_view>

namespace orvanta::http3 {

namespace {

std::string_view View(const nghttp3_rcbuf* buffer) {
  const nghttp3_vec v = nghttp3_rcbuf_get_buf(buffer);
  return v.len == 0 ? std::string_view()
                    : std::string_view(reinterpret_cast<const char*>(v.base), v.len);
}

}  // namespace

Section::~Section() {
  if (ctx_ != nullptr) nghttp3_qpack_stream_context_del(ctx_);
}

bool Section::Begin(std::int64_t id) {
  // A fresh context for every section: libnghttp3's reset would keep, and lose, a field a
  // failed section left half decoded.
  if (ctx_ != nullptr) nghttp3_qpack_stream_context_del(ctx_);
  ctx_ = nullptr;
  active_ = false;
  if (nghttp3_qpack_stream_context_new(&ctx_, id, nghttp3_mem_default()) != 0) {
    ctx_ = nullptr;
    return false;
  }
  id_ = id;
  consumed_ = 0;
  active_ = true;
  return true;
}

QpackDecoder::QpackDecoder(std::size_t max_table, std::size_t max_blocked) {
  if (nghttp3_qpack_decoder_new(&decoder_, max_table, max_blocked, nghttp3_mem_default()) != 0) {
    decoder_ = nullptr;
    poisoned_ = true;
  }
}

QpackDecoder::~QpackDecoder() {
  Drop();
}

void QpackDecoder::Drop() {
  if (decoder_ != nullptr) nghttp3_qpack_decoder_del(decoder_);
  decoder_ = nullptr;
}

void QpackDecoder::Drain() {
  if (decoder_ == nullptr) return;
  const std::size_t size = nghttp3_qpack_decoder_get_decoder_streamlen(decoder_);
  if (size == 0) return;
  instructions_.resize(size);
  nghttp3_buf buffer{};
  buffer.begin = buffer.pos = buffer.last = instructions_.data();
  buffer.end = instructions_.data() + instructions_.size();
  nghttp3_qpack_decoder_write_decoder(decoder_, &buffer);
}

void QpackDecoder::Encoder(std::span<const std::uint8_t> bytes) {
  if (poisoned_ || decoder_ == nullptr || bytes.empty()) return;
  const nghttp3_ssize used =
      nghttp3_qpack_decoder_read_encoder(decoder_, bytes.data(), bytes.size());
  if (used < 0 || static_cast<std::size_t>(used) != bytes.size()) Poison();
  Drain();
}

void QpackDecoder::Poison() {
  // The entries known stay: sections that need no later one still decode.
  poisoned_ = true;
}

std::uint64_t QpackDecoder::InsertCount() const {
  return decoder_ == nullptr ? 0 : nghttp3_qpack_decoder_get_icnt(decoder_);
}

QpackDecoder::Result QpackDecoder::Decode(Section& section, std::span<const std::uint8_t> bytes,
                                          http2::HeaderBlock& out, std::size_t max_list) {
  if (decoder_ == nullptr || !section.active_ || section.consumed_ > bytes.size()) {
    return Result::Failed;
  }
  static constexpr std::uint8_t kNothing = 0;
  for (;;) {
    const std::span<const std::uint8_t> rest = bytes.subspan(section.consumed_);
    nghttp3_qpack_nv nv{};
    std::uint8_t flags = NGHTTP3_QPACK_DECODE_FLAG_NONE;
    const nghttp3_ssize used =
        nghttp3_qpack_decoder_read_request(decoder_, section.ctx_, &nv, &flags,
                                           rest.empty() ? &kNothing : rest.data(), rest.size(), 1);
    if (used < 0 || static_cast<std::size_t>(used) > rest.size()) {
      if (used == NGHTTP3_ERR_QPACK_FATAL) {
        Drop();  // the decoder cannot be used any more
        poisoned_ = true;
      }
      section.active_ = false;
      Drain();
      return Result::Failed;
    }
    section.consumed_ += static_cast<std::size_t>(used);
    if ((flags & NGHTTP3_QPACK_DECODE_FLAG_EMIT) != 0) {
      out.Add(View(nv.name), View(nv.value), max_list);
      nghttp3_rcbuf_decref(nv.name);
      nghttp3_rcbuf_decref(nv.value);
    }
    if ((flags & NGHTTP3_QPACK_DECODE_FLAG_FINAL) != 0) {
      section.active_ = false;
      Drain();
      return Result::Done;
    }
    if ((flags & NGHTTP3_QPACK_DECODE_FLAG_BLOCKED) != 0) {
      // Entries after a hole in the encoder stream will never come.
      if (poisoned_) {
        Cancel(section);
        return Result::Failed;
      }
      return Result::Blocked;
    }
    if (used == 0 && (flags & NGHTTP3_QPACK_DECODE_FLAG_EMIT) == 0) {
      section.active_ = false;  // no progress: the section ended inside a field
      Drain();
      return Result::Failed;
    }
  }
}

void QpackDecoder::Cancel(Section& section) {
  if (decoder_ != nullptr && section.ctx_ != nullptr) {
    (void)nghttp3_qpack_decoder_cancel_stream(decoder_, section.id_);
    Drain();
  }
  section.active_ = false;
}

}  // namespace orvanta::http3
