#include "tls/KeyLogFeed.h"

namespace orvanta::tls {

KeyLogFeed::KeyLogFeed(std::unique_ptr<platform::FollowedFile> file, KeyStore& store)
    : file_(std::move(file)), store_(store), parser_(store) {}

// One read; false when it brought nothing to parse.
bool KeyLogFeed::Step() {
  last_ = file_->ReadAppended(bytes_);
  if (last_ == platform::FollowResult::Restarted) parser_.Reset();
  if (last_ != platform::FollowResult::Bytes && last_ != platform::FollowResult::Restarted) {
    return false;
  }
  parser_.Feed(bytes_);
  return true;
}

bool KeyLogFeed::Poll() {
  const auto before = store_.Generation();
  Step();
  return store_.Generation() != before;
}

bool KeyLogFeed::Finish() {
  const auto before = store_.Generation();
  while (Step()) {
  }
  parser_.Finish();
  return store_.Generation() != before;
}

}  // namespace orvanta::tls
