#include "tls/RecordFramer.h"

#include <algorithm>
#include <array>

#include "tls/RecordCipher.h"
#include "util/ByteReader.h"

namespace orvanta::tls {

namespace {

/// 0 type | 1 version | 3 length: any record a TLS 1.2 or 1.3 peer sends, the first
/// ClientHello (version 3.0 to 3.3 on its record) included.
bool ValidHeader(util::ByteReader& r, std::size_t at, std::uint32_t& total) {
  const std::uint8_t type = r.U8(at);
  const std::uint16_t version = r.BE16(at + 1);
  const std::uint16_t length = r.BE16(at + 3);
  total = static_cast<std::uint32_t>(kRecordHeader + length);
  return r.ok() && type >= 20 && type <= 23 && version >= 0x0300 && version <= 0x0304 &&
         length <= kMaxFragment;
}

/// A header worth trying after the framing was lost: a protected record's type and the 03 03
/// every TLS 1.2 and 1.3 record carries, a length that can hold a tag.
bool PlausibleHeader(const std::uint8_t* h) {
  const std::uint32_t length = static_cast<std::uint32_t>(h[3]) << 8 | h[4];
  return h[0] >= 20 && h[0] <= 23 && h[1] == 3 && h[2] == 3 && length >= 17 &&
         length <= kMaxFragment;
}

}  // namespace

void RecordFramer::Deliver(std::span<const std::uint8_t> record) {
  const Gap before = gap_;
  gap_ = Gap{};
  handler_.OnRecord(record, before);
}

void RecordFramer::LoseFraming(std::uint64_t bytes, bool garbage) {
  gap_.Bytes += bytes;
  gap_.Exact = false;
  gap_.Garbage = gap_.Garbage || garbage;
  mode_ = Mode::Searching;
}

void RecordFramer::Bytes(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (mode_ == Mode::Skipping) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
      skip_ -= n;
      bytes = bytes.subspan(n);
      if (skip_ == 0) mode_ = Mode::InSync;
      continue;
    }
    if (mode_ == Mode::Searching) {
      Search(bytes);
      continue;
    }
    std::uint32_t total = 0;
    if (buffer_.empty() && bytes.size() >= kRecordHeader) {
      util::ByteReader r(bytes);
      if (!ValidHeader(r, 0, total)) {
        LoseFraming(1, true);
        bytes = bytes.subspan(1);
        continue;
      }
      if (bytes.size() >= total) {
        Deliver(bytes.first(total));
        bytes = bytes.subspan(total);
        continue;
      }
    }
    // Gather: first the header, then the rest of the record.
    if (buffer_.capacity() == 0) buffer_.reserve(kRecordHeader + kMaxFragment);
    if (buffer_.size() < kRecordHeader) {
      const std::size_t n = std::min(kRecordHeader - buffer_.size(), bytes.size());
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      bytes = bytes.subspan(n);
      if (buffer_.size() < kRecordHeader) return;
      util::ByteReader r(buffer_);
      if (!ValidHeader(r, 0, total)) {
        // Search again from the header's second byte on.
        LoseFraming(1, true);
        carry_size_ = static_cast<std::uint8_t>(buffer_.size() - 1);
        std::copy(buffer_.begin() + 1, buffer_.end(), carry_);
        buffer_.clear();
        continue;
      }
    }
    util::ByteReader r(buffer_);
    ValidHeader(r, 0, total);
    const std::size_t n = std::min<std::size_t>(total - buffer_.size(), bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (buffer_.size() == total) {
      Deliver(buffer_);
      buffer_.clear();
    }
  }
}

// Looks for a plausible header in the carried bytes followed by `bytes`; consumes what it
// passes over (into the gap) and, on a find, leaves the framer in sync with the header's first
// bytes gathered.
void RecordFramer::Search(std::span<const std::uint8_t>& bytes) {
  // Headers that start in the carried bytes: look at carry + the first bytes of the input.
  std::array<std::uint8_t, 8> joint{};
  const std::size_t from_input = std::min<std::size_t>(4, bytes.size());
  std::copy_n(carry_, carry_size_, joint.begin());
  std::copy_n(bytes.begin(), from_input, joint.begin() + carry_size_);
  const std::size_t joint_size = carry_size_ + from_input;
  for (std::size_t at = 0; at < carry_size_; ++at) {
    if (at + kRecordHeader > joint_size) break;
    if (PlausibleHeader(joint.data() + at)) {
      gap_.Bytes += at;
      buffer_.reserve(kRecordHeader + kMaxFragment);
      buffer_.assign(carry_ + at, carry_ + carry_size_);
      carry_size_ = 0;
      mode_ = Mode::InSync;
      return;
    }
  }
  if (bytes.size() < 4) {
    // Too few bytes to judge the last carried positions: carry the last four bytes on (those
    // before them were judged above).
    const std::size_t keep = std::min<std::size_t>(4, joint_size);
    const std::size_t drop = joint_size - keep;
    gap_.Bytes += drop;
    std::copy_n(joint.begin() + static_cast<std::ptrdiff_t>(drop), keep, carry_);
    carry_size_ = static_cast<std::uint8_t>(keep);
    bytes = {};
    return;
  }
  gap_.Bytes += carry_size_;
  carry_size_ = 0;
  for (std::size_t at = 0; at + kRecordHeader <= bytes.size(); ++at) {
    if (PlausibleHeader(bytes.data() + at)) {
      gap_.Bytes += at;
      bytes = bytes.subspan(at);
      mode_ = Mode::InSync;
      return;
    }
  }
  const std::size_t keep = std::min<std::size_t>(4, bytes.size());
  gap_.Bytes += bytes.size() - keep;
  std::copy(bytes.end() - static_cast<std::ptrdiff_t>(keep), bytes.end(), carry_);
  carry_size_ = static_cast<std::uint8_t>(keep);
  bytes = {};
}

void RecordFramer::Hole(std::uint64_t length) {
  if (length == 0) return;
  switch (mode_) {
    case Mode::InSync: {
      if (buffer_.size() >= kRecordHeader) {
        // The cut record's end is known: only the hole's bytes past it lose the framing.
        util::ByteReader r(buffer_);
        std::uint32_t total = 0;
        ValidHeader(r, 0, total);
        const std::uint64_t rest = total - buffer_.size();
        gap_.Add(Gap{total, 1, true, false, 0, 0, 0});
        buffer_.clear();
        if (length < rest) {
          skip_ = rest - length;
          mode_ = Mode::Skipping;
        } else if (length > rest) {
          LoseFraming(length - rest, false);
        }
        return;
      }
      const std::uint64_t gathered = buffer_.size();
      buffer_.clear();
      LoseFraming(gathered + length, false);
      return;
    }
    case Mode::Skipping:
      if (length < skip_) {
        skip_ -= length;
      } else {
        const std::uint64_t past = length - skip_;
        skip_ = 0;
        mode_ = Mode::InSync;
        if (past > 0) LoseFraming(past, false);
      }
      return;
    case Mode::Searching:
      LoseFraming(carry_size_ + length, false);
      carry_size_ = 0;
      return;
  }
}

void RecordFramer::End(util::StreamEnd how) {
  Gap rest = gap_;
  if (mode_ == Mode::InSync && !buffer_.empty()) {
    rest.Add(Gap{buffer_.size(), 0, false, false, 0, 0, 0});
  } else if (mode_ == Mode::Searching) {
    rest.Add(Gap{carry_size_, 0, false, false, 0, 0, 0});
  }
  buffer_.clear();
  buffer_.shrink_to_fit();
  carry_size_ = 0;
  gap_ = Gap{};
  mode_ = Mode::InSync;
  handler_.OnStreamEnd(rest, how);
}

}  // namespace orvanta::tls
