#pragma once  // A ByteSink that keeps what a stage handed it and checks the sink's contract.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "util/ByteSink.h"

namespace orvanta::tls::test {

class PlainSink final : public util::ByteSink {
 public:
  void OnBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    Check(offset);
    EXPECT_FALSE(bytes.empty());
    pieces_.push_back({offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    next_ = offset + bytes.size();
  }
  void OnHole(std::uint64_t offset, std::uint64_t length) override {
    Check(offset);
    EXPECT_GT(length, 0u);
    holes_.push_back({offset, length});
    next_ = offset + length;
  }
  void OnEnd(std::uint64_t offset, util::StreamEnd how) override {
    Check(offset);
    end_ = how;
  }

  /// The bytes handed over, holes left out.
  [[nodiscard]] std::vector<std::uint8_t> Received() const {
    std::vector<std::uint8_t> out;
    for (const auto& p : pieces_) out.insert(out.end(), p.second.begin(), p.second.end());
    return out;
  }
  /// True when every byte handed over equals `original` at its offset.
  [[nodiscard]] bool MatchesAtOffsets(const std::vector<std::uint8_t>& original) const {
    for (const auto& [offset, bytes] : pieces_) {
      if (offset + bytes.size() > original.size()) return false;
      if (!std::equal(bytes.begin(), bytes.end(),
                      original.begin() + static_cast<std::ptrdiff_t>(offset))) {
        return false;
      }
    }
    return true;
  }
  [[nodiscard]] std::uint64_t HoleBytes() const {
    std::uint64_t n = 0;
    for (const auto& h : holes_) n += h.second;
    return n;
  }
  [[nodiscard]] const std::vector<std::pair<std::uint64_t, std::uint64_t>>& Holes() const {
    return holes_;
  }
  [[nodiscard]] std::uint64_t End() const { return next_; }
  [[nodiscard]] std::optional<util::StreamEnd> Ended() const { return end_; }

 private:
  void Check(std::uint64_t offset) {
    EXPECT_FALSE(end_.has_value()) << "a call after the end";
    EXPECT_EQ(offset, next_) << "offsets must follow on";
  }

  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pieces_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> holes_;
  std::uint64_t next_ = 0;
  std::optional<util::StreamEnd> end_;
};

}  // namespace orvanta::tls::test
