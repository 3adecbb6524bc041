// Key log lines and the key store: which lines give secrets, which are passed over or counted
// malformed, that pieces of any size read as the whole, and that the store stays bounded.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tls/KeyLog.h"

namespace orvanta::tls {
namespace {

std::span<const std::uint8_t> View(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string Hex(std::size_t bytes, int seed) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const int v = static_cast<int>((i * 37 + static_cast<std::size_t>(seed) * 11) & 0xFF);
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

ClientRandom RandomOf(const std::string& hex) {
  ClientRandom r{};
  for (std::size_t i = 0; i < r.size(); ++i)
    r[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return r;
}

const std::string kRandom = Hex(32, 1);

TEST(KeyLogParser, EachLineFormReadOrCounted) {
  struct Row {
    const char* Name;
    std::string Line;
    std::uint64_t Secrets, Ignored, Malformed;
    SecretKind Kind = SecretKind::MasterSecret;
    std::size_t Size = 0;
  };
  const std::string master = Hex(48, 2);
  const Row rows[] = {
      {"client_random", "CLIENT_RANDOM " + kRandom + " " + master, 1, 0, 0,
       SecretKind::MasterSecret, 48},
      {"client_handshake_sha256", "CLIENT_HANDSHAKE_TRAFFIC_SECRET " + kRandom + " " + Hex(32, 3),
       1, 0, 0, SecretKind::ClientHandshakeTraffic, 32},
      {"server_handshake_sha384", "SERVER_HANDSHAKE_TRAFFIC_SECRET " + kRandom + " " + Hex(48, 4),
       1, 0, 0, SecretKind::ServerHandshakeTraffic, 48},
      {"client_traffic_0", "CLIENT_TRAFFIC_SECRET_0 " + kRandom + " " + Hex(32, 5), 1, 0, 0,
       SecretKind::ClientApplicationTraffic, 32},
      {"server_traffic_0", "SERVER_TRAFFIC_SECRET_0 " + kRandom + " " + Hex(32, 6), 1, 0, 0,
       SecretKind::ServerApplicationTraffic, 32},
      {"cr_lf", "CLIENT_RANDOM " + kRandom + " " + master + "\r", 1, 0, 0, SecretKind::MasterSecret,
       48},
      {"tabs_and_trailing_blanks", "CLIENT_RANDOM\t" + kRandom + "  " + master + " \t", 1, 0, 0,
       SecretKind::MasterSecret, 48},
      {"upper_case_hex", "CLIENT_RANDOM " + kRandom + " 0A" + Hex(47, 2), 1, 0, 0,
       SecretKind::MasterSecret, 48},
      {"comment", "# SSL/TLS secrets log file", 0, 1, 0},
      {"empty", "", 0, 1, 0},
      {"blank", "   ", 0, 1, 0},
      {"early_traffic_label", "CLIENT_EARLY_TRAFFIC_SECRET " + kRandom + " " + Hex(32, 7), 0, 1, 0},
      {"exporter_label", "EXPORTER_SECRET " + kRandom + " " + Hex(32, 8), 0, 1, 0},
      {"random_too_short", "CLIENT_RANDOM " + Hex(31, 1) + " " + master, 0, 0, 1},
      {"master_secret_of_32", "CLIENT_RANDOM " + kRandom + " " + Hex(32, 2), 0, 0, 1},
      {"traffic_secret_of_40", "CLIENT_TRAFFIC_SECRET_0 " + kRandom + " " + Hex(40, 2), 0, 0, 1},
      {"odd_digits", "CLIENT_RANDOM " + kRandom + " " + master + "0", 0, 0, 1},
      {"not_hex", "CLIENT_RANDOM " + kRandom + " " + master.substr(0, 94) + "zz", 0, 0, 1},
      {"four_fields", "CLIENT_RANDOM " + kRandom + " " + master + " extra", 0, 0, 1},
      {"two_fields", "CLIENT_RANDOM " + kRandom, 0, 0, 1},
      {"lower_case_label", "client_random " + kRandom + " " + master, 0, 0, 1},
      {"binary", std::string("\x01\xff\x00garbage\x80", 11), 0, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    KeyStore store;
    KeyLogParser parser(store);
    parser.Feed(View(row.Line + "\n"));
    EXPECT_EQ(parser.Counts().Lines, 1u);
    EXPECT_EQ(parser.Counts().Secrets, row.Secrets);
    EXPECT_EQ(parser.Counts().Ignored, row.Ignored);
    EXPECT_EQ(parser.Counts().Malformed, row.Malformed);
    EXPECT_EQ(store.Size(), row.Secrets);
    if (row.Secrets == 0) continue;
    const ConnectionSecrets* found = store.Find(RandomOf(kRandom));
    ASSERT_NE(found, nullptr);
    const Secret* secret = found->Get(row.Kind);
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->Size, row.Size);
    for (std::size_t kind = 0; kind < kSecretKinds; ++kind) {
      if (kind != static_cast<std::size_t>(row.Kind)) {
        EXPECT_EQ(found->Get(static_cast<SecretKind>(kind)), nullptr);
      }
    }
  }
}

TEST(KeyLogParser, PiecesOfAnySizeReadAsTheWhole) {
  std::string text = "# comment\r\n";
  for (int i = 0; i < 6; ++i) {
    text += "CLIENT_TRAFFIC_SECRET_0 " + Hex(32, 10 + i) + " " + Hex(32, 20 + i) + "\r\n";
    text += "bad line " + std::to_string(i) + "\n";
  }
  text += "CLIENT_RANDOM " + Hex(32, 30) + " " + Hex(48, 31);  // no line end: read at Finish
  KeyStore whole_store;
  KeyLogParser whole(whole_store);
  whole.Feed(View(text));
  EXPECT_EQ(whole.Counts().Secrets, 6u);
  whole.Finish();
  EXPECT_EQ(whole.Counts().Secrets, 7u);
  EXPECT_EQ(whole.Counts().Malformed, 6u);
  for (std::size_t piece = 1; piece <= 13; ++piece) {
    SCOPED_TRACE(piece);
    KeyStore store;
    KeyLogParser parser(store);
    for (std::size_t at = 0; at < text.size(); at += piece) {
      parser.Feed(View(text.substr(at, piece)));
    }
    parser.Finish();
    EXPECT_EQ(parser.Counts().Lines, whole.Counts().Lines);
    EXPECT_EQ(parser.Counts().Secrets, whole.Counts().Secrets);
    EXPECT_EQ(parser.Counts().Malformed, whole.Counts().Malformed);
    EXPECT_EQ(store.Size(), whole_store.Size());
    EXPECT_EQ(store.Generation(), whole_store.Generation());
  }
}

TEST(KeyLogParser, HostileInputIsCountedNotKept) {
  KeyStore store;
  KeyLogParser parser(store);
  // A line of megabytes, fed in pieces, costs one malformed line; the next line is read.
  const std::string huge(3u << 20, 'A');
  for (std::size_t at = 0; at < huge.size(); at += 65536) parser.Feed(View(huge.substr(at, 65536)));
  parser.Feed(View("\nCLIENT_RANDOM " + kRandom + " " + Hex(48, 2) + "\n"));
  EXPECT_EQ(parser.Counts().Malformed, 1u);
  EXPECT_EQ(parser.Counts().Secrets, 1u);
  // A million lines of binary.
  std::string binary;
  for (int i = 0; i < 1000000; ++i) binary += std::string("\x00\x9c\xff", 3) + "\n";
  parser.Feed(View(binary));
  EXPECT_EQ(parser.Counts().Malformed, 1000001u);
  // A line cut at the end, longer than any line: still one malformed line at Finish.
  parser.Feed(View(std::string(KeyLogParser::kMaxLine + 1, '1')));
  parser.Finish();
  EXPECT_EQ(parser.Counts().Malformed, 1000002u);
  EXPECT_EQ(parser.Counts().Lines, 1000003u);
  EXPECT_EQ(store.Size(), 1u);
}

TEST(KeyLogParser, ResetForgetsTheCutLine) {
  KeyStore store;
  KeyLogParser parser(store);
  const std::string line = "CLIENT_RANDOM " + kRandom + " " + Hex(48, 2) + "\n";
  parser.Feed(View(line.substr(0, 40)));
  parser.Reset();  // the file was replaced: its new text starts afresh
  parser.Feed(View(line));
  EXPECT_EQ(parser.Counts().Secrets, 1u);
  EXPECT_EQ(parser.Counts().Malformed, 0u);
}

TEST(KeyStore, GenerationMovesOnlyWhenSomethingChanged) {
  KeyStore store;
  const ClientRandom a = RandomOf(Hex(32, 1));
  const std::vector<std::uint8_t> one(48, 1), two(48, 2);
  EXPECT_EQ(store.Find(a), nullptr);
  EXPECT_TRUE(store.Add(a, SecretKind::MasterSecret, one));
  const auto after_first = store.Generation();
  EXPECT_FALSE(store.Add(a, SecretKind::MasterSecret, one));  // the same line again
  EXPECT_EQ(store.Generation(), after_first);
  EXPECT_TRUE(store.Add(a, SecretKind::MasterSecret, two));  // a later line replaces
  EXPECT_GT(store.Generation(), after_first);
  EXPECT_EQ(store.Find(a)->Get(SecretKind::MasterSecret)->Bytes[0], 2);
  EXPECT_FALSE(store.Add(a, SecretKind::MasterSecret, std::vector<std::uint8_t>(49, 1)));
  EXPECT_FALSE(store.Add(a, SecretKind::MasterSecret, {}));
}

TEST(KeyStore, PastItsCapacityTheFirstNamedIsForgotten) {
  KeyStore store(2);
  const std::vector<std::uint8_t> secret(32, 7);
  const ClientRandom a = RandomOf(Hex(32, 1)), b = RandomOf(Hex(32, 2)), c = RandomOf(Hex(32, 3));
  ASSERT_TRUE(store.Add(a, SecretKind::ClientHandshakeTraffic, secret));
  ASSERT_TRUE(store.Add(b, SecretKind::ClientHandshakeTraffic, secret));
  ASSERT_TRUE(
      store.Add(a, SecretKind::ServerHandshakeTraffic, secret));  // a second kind: no new entry
  EXPECT_EQ(store.Forgotten(), 0u);
  ASSERT_TRUE(store.Add(c, SecretKind::ClientHandshakeTraffic, secret));
  EXPECT_EQ(store.Size(), 2u);
  EXPECT_EQ(store.Forgotten(), 1u);
  EXPECT_EQ(store.Find(a), nullptr);
  EXPECT_NE(store.Find(b), nullptr);
  EXPECT_NE(store.Find(c), nullptr);
}

}  // namespace
}  // namespace orvanta::tls
