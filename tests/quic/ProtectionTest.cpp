// Known answers of packet protection: the published sample Initial keys, the client's and the
// server's Initial packets, the Retry tag and the ChaCha20-Poly1305 short-header packet;
// version 2's salt; packet number reconstruction.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "quic/Connection.h"
#include "quic/Protection.h"
#include "tests/quic/QuicBuilder.h"
#include "tests/quic/StreamLog.h"

namespace orvanta::quic {
namespace {

using test::quic::Bytes;
using test::quic::FromHex;
using test::quic::ToHex;

const Bytes kDcid = FromHex("8394c8f03e515708");

// The client's CRYPTO frame (its ClientHello), before the PADDING that fills the payload.
constexpr std::string_view kClientCrypto =
    "060040f1010000ed0303ebf8fa56f12939b9584a3896472ec40bb863cfd3e86804fe3a47f06a2b69484c"
    "00000413011302010000c000000010000e00000b6578616d706c652e636f6dff01000100000a00080006"
    "001d0017001800100007000504616c706e000500050100000000003300260024001d00209370b2c9caa4"
    "7fbabaf4559fedba753de171fa71f50f1ce15d43e994ec74d748002b0003020304000d0010000e040305"
    "0306030203080408050806002d00020101001c00024001003900320408ffffffffffffffff05048000ff"
    "ff07048000ffff0801100104800075300901100f088394c8f03e51570806048000ffff";

constexpr std::string_view kServerInitial =
    "cf000000010008f067a5502a4262b5004075c0d95a482cd0991cd25b0aac406a5816b6394100f37a1c69"
    "797554780bb38cc5a99f5ede4cf73c3ec2493a1839b3dbcba3f6ea46c5b7684df3548e7ddeb9c3bf9c73"
    "cc3f3bded74b562bfb19fb84022f8ef4cdd93795d77d06edbb7aaf2f58891850abbdca3d20398c276456"
    "cbc42158407dd074ee";

/// The RFC's client Initial, protected by the test builder from its header and payload.
Bytes ClientInitialPacket() {
  Bytes client;
  Bytes server;
  test::quic::InitialSecretsOf(*FindVersion(1), kDcid, client, server);
  const test::quic::Protector protector(InitialSuite(), *FindVersion(1), client);
  Bytes payload = FromHex(kClientCrypto);
  payload.resize(1162, 0);
  return protector.Seal(FromHex("c300000001088394c8f03e5157080000449e00000002"), 4, 2, payload);
}

TEST(ProtectionTest, InitialSecretsAndKeysAreTheSampleOnes) {
  tls::Secret client;
  tls::Secret server;
  ASSERT_TRUE(InitialSecrets(*FindVersion(1), kDcid, client, server));
  EXPECT_EQ(ToHex(client.View()),
            "c00cf151ca5be075ed0ebfb5c80323c42d6b7db67881289af4008f1f6c357aea");
  EXPECT_EQ(ToHex(server.View()),
            "3c199828fd139efd216c155ad844cc81fb82fa8d7446fa7d78be803acdda951b");
  // The sender's keys the builder derives from them, and the stage's mask of the samples.
  const test::quic::Protector client_keys(InitialSuite(), *FindVersion(1), client.View());
  EXPECT_EQ(ToHex(client_keys.Key()), "1f369613dd76d5467730efcbe3b1a22d");
  EXPECT_EQ(ToHex(client_keys.Iv()), "fa044b2f42a3fd3b46fb255c");
  EXPECT_EQ(ToHex(client_keys.Hp()), "9f50449e04a0e810283a1e9933adedd2");
  struct Case {
    const char* name;
    const tls::Secret* secret;
    std::string_view sample;
    std::string_view mask;
  };
  const Case kCases[] = {
      {"client", &client, "d1b1c98dd7689fb8ec11d242b123dc9b", "437b9aec36"},
      {"server", &server, "2cd0991cd25b0aac406a5816b6394100", "2ec0d8356a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HeaderKey hp;
    ASSERT_TRUE(hp.Set(InitialSuite(), *FindVersion(1), c.secret->View()));
    std::array<std::uint8_t, kMaskSize> mask{};
    ASSERT_TRUE(hp.Mask(FromHex(c.sample), mask));
    EXPECT_EQ(ToHex(mask), c.mask);
  }
}

TEST(ProtectionTest, TheSampleClientAndServerInitialsAreOpened) {
  // The builder's packet is the sample's: its protected header, its sample and its tag (which
  // covers every byte before it).
  const Bytes packet = ClientInitialPacket();
  ASSERT_EQ(packet.size(), 1200u);
  EXPECT_EQ(ToHex(std::span(packet).first(22)), "c000000001088394c8f03e5157080000449e7b9aec34");
  EXPECT_EQ(ToHex(std::span(packet).subspan(22, 16)), "d1b1c98dd7689fb8ec11d242b123dc9b");
  EXPECT_EQ(ToHex(std::span(packet).last(16)), "e221af44860018ab0856972e194cd934");
  EXPECT_TRUE(StartsConnection(packet));

  tls::KeyStore keys;
  tls::HoldPool pool;
  Shared shared(keys, pool);
  test::quic::StreamLog log;
  Connection c(shared, log);
  c.OnDatagram(Sender::Client, 1, packet);
  EXPECT_EQ(c.Counts().PacketsDecrypted, 1u);
  EXPECT_EQ(c.Facts().ServerName, "example.com");
  EXPECT_EQ(ToHex(c.Facts().ClientRandomBytes),
            "ebf8fa56f12939b9584a3896472ec40bb863cfd3e86804fe3a47f06a2b69484c");
  EXPECT_EQ(c.Facts().Version, "1");
  c.OnDatagram(Sender::Server, 2, FromHex(kServerInitial));
  EXPECT_EQ(c.Counts().PacketsDecrypted, 2u);
  EXPECT_EQ(c.Counts().PacketsFailed, 0u);
  EXPECT_EQ(c.Facts().Cipher, "TLS_AES_128_GCM_SHA256");
  EXPECT_EQ(c.State(), tls::TlsState::Handshake);
}

TEST(ProtectionTest, RetryTagOfTheSample) {
  const Bytes retry =
      FromHex("ff000000010008f067a5502a4262b5746f6b656e04a265ba2eff4d829058fb3f0f2496ba");
  EXPECT_TRUE(RetryTagValid(*FindVersion(1), retry, kDcid));
  EXPECT_EQ(test::quic::RetryPacket(*FindVersion(1), kDcid, {}, FromHex("f067a5502a4262b5"),
                                    test::quic::Text("token")),
            retry);
  Bytes forged = retry;
  forged[10] ^= 1;
  EXPECT_FALSE(RetryTagValid(*FindVersion(1), forged, kDcid));
  EXPECT_FALSE(RetryTagValid(*FindVersion(1), retry, FromHex("8394c8f03e515709")));
}

TEST(ProtectionTest, TheSampleChaCha20ShortHeaderPacket) {
  const tls::CipherSuite& suite = *tls::FindCipherSuite(0x1303);
  const Bytes secret = FromHex("9ac312a7f877468ebe69422748ad00a15443f18203a07d6060f688f30f21632b");
  const Bytes packet = FromHex("4cfe4189655e5cd55c41f69080575d7999c25a5bfb");
  HeaderKey hp;
  PayloadKey key;
  ASSERT_TRUE(hp.Set(suite, *FindVersion(1), secret));
  ASSERT_TRUE(key.Set(suite, *FindVersion(1), secret));
  std::array<std::uint8_t, kMaskSize> mask{};
  ASSERT_TRUE(hp.Mask(std::span(packet).subspan(5, 16), mask));  // no DCID: pn at 1
  EXPECT_EQ(ToHex(mask), "aefefe7d03");
  const std::uint8_t first = packet[0] ^ (mask[0] & 0x1f);
  ASSERT_EQ(first & 3, 2);  // three bytes of packet number
  std::array<std::uint8_t, 3> number{};
  for (int i = 0; i < 3; ++i) number[i] = packet[1 + i] ^ mask[1 + i];
  EXPECT_EQ(ToHex(number), "00bff4");
  const std::uint64_t pn = ExpandPacketNumber(654360563, 0x00bff4, 24);
  EXPECT_EQ(pn, 654360564u);
  std::array<std::uint8_t, 64> out{};
  const std::int32_t size =
      key.Open(pn, HeaderParts{first, {}, number}, std::span(packet).subspan(4), out);
  ASSERT_EQ(size, 1);
  EXPECT_EQ(out[0], 0x01);  // PING
  EXPECT_EQ(key.Open(pn + 1, HeaderParts{first, {}, number}, std::span(packet).subspan(4), out),
            -1);
  tls::Secret current;
  current.Size = 32;
  std::copy(secret.begin(), secret.end(), current.Bytes.begin());
  tls::Secret next;
  ASSERT_TRUE(NextSecret(suite, *FindVersion(1), current, next));
  EXPECT_EQ(ToHex(next.View()), "1223504755036d556342ee9361d253421a826c9ecdf3c7148684b36b714881f9");
}

TEST(ProtectionTest, VersionTwoSaltIsTheHashOfItsPhrase) {
  std::array<std::uint8_t, 32> hash{};
  unsigned size = 0;
  const std::string_view phrase = "QUICv2 salt";
  ASSERT_EQ(EVP_Digest(phrase.data(), phrase.size(), hash.data(), &size, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(ToHex(std::span(hash).first(20)), ToHex(FindVersion(0x6b3343cf)->InitialSalt));
}

TEST(ProtectionTest, PacketNumbersAreRebuiltNearTheLargest) {
  struct Case {
    const char* name;
    std::int64_t largest;
    std::uint64_t truncated;
    unsigned bits;
    std::uint64_t expected;
  };
  const Case kCases[] = {
      {"first_packet", -1, 0, 8, 0},
      {"sample_of_the_rfc", 0xa82f30ea, 0x9b32, 16, 0xa82f9b32},
      {"wraps_up", 0xff, 0x00, 8, 0x100},
      {"just_below_stays_below", 0x100, 0xff, 8, 0xff},
      {"far_behind_goes_up", 0x17f, 0x00, 8, 0x200},
      {"four_bytes", 0x1234567890, 0x567890ab, 32, 0x12567890ab},
      {"near_the_top_stays", (std::int64_t{1} << 62) - 2, 0xff, 8, (std::uint64_t{1} << 62) - 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpandPacketNumber(c.largest, c.truncated, c.bits), c.expected);
  }
}

}  // namespace
}  // namespace orvanta::quic
