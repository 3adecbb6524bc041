#include "capture/TlsTransforms.h"

#include <new>
#include <utility>

#include "platform/FollowedFile.h"
#include "util/Utf16.h"

namespace orvanta::capture {

/// One TLS connection as a transform. Side `client` of the engine's connection carries the
/// ClientHello; the plaintext sinks are attached once the handshake named the protocol.
class TlsTransform final : public TransformStage, private tls::TlsListener {
 public:
  TlsTransform(TlsTransforms& owner, tls::HoldPool& pool, std::size_t client,
               std::array<util::ByteSink*, 2> outputs)
      : owner_(owner), client_(client), outputs_(outputs), connection_(owner.keys_, pool, this) {}

  util::ByteSink& Input(std::size_t side) override {
    return side == client_ ? connection_.FromClient() : connection_.FromServer();
  }
  std::string_view ApplicationProtocol() const override { return connection_.Facts().Alpn; }
  std::string_view Scheme() const override { return "https"; }
  bool Holding() const override { return connection_.Holding(); }
  void Advance() override { connection_.TryKeys(); }
  void Finish(const Endpoint& client, const Endpoint& server) override {
    connection_.Finish();
    owner_.Finished(connection_, client, server);
  }
  void DescribeFile(CaptureFileFacts& facts) const override {
    const tls::TlsFacts& f = connection_.Facts();
    facts.Tls = {f.Version, f.Cipher, f.ServerName};
  }

 private:
  void OnApplicationProtocol(tls::TlsConnection& connection) override {
    connection.Attach(*outputs_[client_], *outputs_[1 - client_]);
  }

  TlsTransforms& owner_;
  std::size_t client_;
  std::array<util::ByteSink*, 2> outputs_;
  tls::TlsConnection connection_;
};

namespace {

/// The most reads of one key log at the start (1 MiB each): a larger file is read on while
/// the capture runs.
constexpr int kStartReads = 256;

}  // namespace

TlsTransforms::TlsTransforms() = default;
TlsTransforms::~TlsTransforms() = default;

void TlsTransforms::Prepare(const tls::KeyLogChoice& choice) {
  feeds_.clear();
  embedded_.reset();
  keys_ = tls::KeyStore();
  outcomes_ = {};
  keys_can_come_ = choice.Source != tls::KeyLogSource::None && !choice.Files.empty();
  for (const std::string& file : choice.Files) {
    auto feed =
        std::make_unique<tls::KeyLogFeed>(platform::FollowFile(util::FromUtf8(file)), keys_);
    // What the file holds already; a line still being written stays for the next read.
    for (int n = 0; n < kStartReads; ++n) {
      (void)feed->Poll();
      const platform::FollowResult last = feed->LastResult();
      if (last != platform::FollowResult::Bytes && last != platform::FollowResult::Restarted) break;
    }
    feeds_.push_back(std::move(feed));
  }
}

EmbeddedSecrets TlsTransforms::ReadSecretsOf(std::u16string_view path) {
  if (!embedded_) embedded_ = std::make_unique<tls::KeyLogParser>(keys_);
  const std::uint64_t before = embedded_->Counts().Secrets;
  tls::SecretsBlockCounts counts;
  EmbeddedSecrets found;
  found.Walk = tls::ReadSecretsOfFile(path, *embedded_, counts);
  found.Blocks = counts.TlsBlocks;
  found.Lines = embedded_->Counts().Secrets - before;
  if (found.Lines > 0) keys_can_come_ = true;
  return found;
}

bool TlsTransforms::PollKeyLogs() {
  bool changed = false;
  for (const auto& feed : feeds_) changed = feed->Poll() || changed;
  return changed;
}

bool TlsTransforms::FinishKeyLogs() {
  bool changed = false;
  for (const auto& feed : feeds_) changed = feed->Finish() || changed;
  return changed;
}

std::uint64_t TlsTransforms::MalformedKeyLogLines() const {
  std::uint64_t lines = embedded_ ? embedded_->Counts().Malformed : 0;
  for (const auto& feed : feeds_) lines += feed->Counts().Malformed;
  return lines;
}

std::unique_ptr<TransformStage> TlsTransforms::Make(std::span<const std::uint8_t> first,
                                                    std::size_t side,
                                                    std::array<util::ByteSink*, 2> outputs) {
  // A first segment shorter than the recognition needs is judged on what it has: a ClientHello
  // comes in one segment.
  if (tls::RecogniseClientHello(first) != tls::TlsVerdict::Tls) return nullptr;
  std::unique_ptr<TransformStage> made(
      new (std::nothrow) TlsTransform(*this, keys_can_come_ ? pool_ : no_hold_, side, outputs));
  if (made) ++outcomes_.Connections;
  return made;
}

void TlsTransforms::Finished(const tls::TlsConnection& connection, const Endpoint& client,
                             const Endpoint& server) {
  const tls::TlsState state = connection.State();
  switch (state) {
    case tls::TlsState::NoKey:
      ++outcomes_.WithoutKey;
      break;
    case tls::TlsState::Unsupported:
    case tls::TlsState::Malformed:
      ++outcomes_.Unreadable;
      break;
    default:
      return;
  }
  if (outcomes_.Encrypted.size() >= CaptureReport::kMaxEncryptedListed) return;
  EncryptedConnection c;
  c.Client = client;
  c.Server = server;
  c.ServerName = connection.Facts().ServerName;
  c.Bytes = connection.Counts().CiphertextBytes[0] + connection.Counts().CiphertextBytes[1];
  c.Reason = std::string(tls::StateReason(state));
  try {
    outcomes_.Encrypted.push_back(std::move(c));
  } catch (const std::bad_alloc&) {
    // counted, not listed
  }
}

}  // namespace orvanta::capture
