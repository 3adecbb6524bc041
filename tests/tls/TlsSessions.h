#pragma once  // Real TLS sessions made in-process by libssl for the TLS stage's tests, seeds and
              // benchmarks: a client and a server over memory BIOs, each flight of bytes kept as
              // it crossed, the client's key log lines, and what each side wrote.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tls/KeyLog.h"

namespace orvanta::tls::test {

using Bytes = std::vector<std::uint8_t>;

struct SessionOptions {
  int Version = TLS1_3_VERSION;  // both peers' only version
  std::string Ciphers;           // TLS 1.3: a ciphersuites list; 1.2: a cipher list; "" = default
  bool ExtendedMasterSecret = true;
  bool EncryptThenMac = true;
  bool Tickets = true;            // off: TLS 1.2 resumes by session id
  std::string Alpn = "http/1.1";  // offered by the client and taken by the server; "" = none
  std::string ServerName = "media.example";
  bool RetryRequest = false;  // the client's key share is one the server does not take
  bool KeyUpdate = false;     // the server updates its keys halfway, asking the client to
  std::size_t RequestSize = 300;
  std::size_t ResponseSize = 100000;
  Bytes Request;                  // what the client writes; empty: RequestSize pattern bytes
  Bytes Response;                 // what the server writes; empty: ResponseSize pattern bytes
  std::size_t WriteSize = 16384;  // the server writes its response in pieces of this size
};

/// Bytes one peer sent in one go.
struct Flight {
  bool FromClient;
  Bytes Data;
};

struct Session {
  std::vector<Flight> Flights;
  std::string KeyLog;  // the client's key log lines
  Bytes ClientWrote;   // application data, in order
  Bytes ServerWrote;
  // What libssl says of the connection.
  std::string CipherName;
  std::string Alpn;
  int Version = 0;
  bool Reused = false;
  bool ExtendedMasterSecret = false;
  ClientRandom Random{};
  std::array<std::uint8_t, 32> ServerRandom{};
  bool Ok = false;

  /// All bytes of one direction, in order.
  [[nodiscard]] Bytes Stream(bool from_client) const {
    Bytes out;
    for (const Flight& f : Flights) {
      if (f.FromClient == from_client) out.insert(out.end(), f.Data.begin(), f.Data.end());
    }
    return out;
  }
};

/// A pair of contexts (a self-signed P-256 certificate for the server) that makes sessions;
/// a session made with `resume` offers the last one's session to the server.
class SessionMaker {
 public:
  explicit SessionMaker(const SessionOptions& options) : options_(options) {
    key_.reset(EVP_EC_gen("P-256"));
    cert_.reset(X509_new());
    X509_set_version(cert_.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_.get()), 3600);
    X509_set_pubkey(cert_.get(), key_.get());
    X509_NAME* name = X509_get_subject_name(cert_.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("media.example"), -1, -1, 0);
    X509_set_issuer_name(cert_.get(), name);
    X509_sign(cert_.get(), key_.get(), EVP_sha256());

    server_ctx_.reset(SSL_CTX_new(TLS_server_method()));
    client_ctx_.reset(SSL_CTX_new(TLS_client_method()));
    for (SSL_CTX* ctx : {server_ctx_.get(), client_ctx_.get()}) {
      SSL_CTX_set_min_proto_version(ctx, options.Version);
      SSL_CTX_set_max_proto_version(ctx, options.Version);
      if (!options.Ciphers.empty()) {
        if (options.Version == TLS1_3_VERSION) {
          SSL_CTX_set_ciphersuites(ctx, options.Ciphers.c_str());
        } else {
          SSL_CTX_set_cipher_list(ctx, options.Ciphers.c_str());
        }
      }
      if (!options.ExtendedMasterSecret) SSL_CTX_set_options(ctx, SSL_OP_NO_EXTENDED_MASTER_SECRET);
      if (!options.EncryptThenMac) SSL_CTX_set_options(ctx, SSL_OP_NO_ENCRYPT_THEN_MAC);
      if (!options.Tickets) SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    }
    SSL_CTX_use_certificate(server_ctx_.get(), cert_.get());
    SSL_CTX_use_PrivateKey(server_ctx_.get(), key_.get());
    SSL_CTX_set_session_id_context(server_ctx_.get(), reinterpret_cast<const unsigned char*>("t"),
                                   1);
    SSL_CTX_set_verify(client_ctx_.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(client_ctx_.get(), SSL_SESS_CACHE_CLIENT);
    SSL_CTX_set_keylog_callback(client_ctx_.get(), [](const SSL* ssl, const char* line) {
      auto* log = static_cast<std::string*>(SSL_get_app_data(ssl));
      *log += line;
      *log += '\n';
    });
    SSL_CTX_set_alpn_select_cb(
        server_ctx_.get(),
        [](SSL*, const unsigned char** out, unsigned char* out_size, const unsigned char* in,
           unsigned int in_size, void*) {
          if (in_size == 0 || in[0] + 1u > in_size) return SSL_TLSEXT_ERR_NOACK;
          *out = in + 1;
          *out_size = in[0];
          return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
    if (options.RetryRequest) {
      SSL_CTX_set1_groups_list(client_ctx_.get(), "X25519:P-256");
      SSL_CTX_set1_groups_list(server_ctx_.get(), "P-256");
    }
  }

  /// One whole session: handshake, a request, the response (with a KeyUpdate halfway when
  /// asked, and a second request after it), close_notify both ways.
  Session Make(bool resume = false) {
    Session s;
    Ssl client(SSL_new(client_ctx_.get()));
    Ssl server(SSL_new(server_ctx_.get()));
    SSL_set_app_data(client.get(), &s.KeyLog);
    SSL_set_bio(client.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_bio(server.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());
    if (!options_.ServerName.empty()) {
      SSL_set_tlsext_host_name(client.get(), options_.ServerName.c_str());
    }
    if (!options_.Alpn.empty()) {
      std::vector<unsigned char> wire{static_cast<unsigned char>(options_.Alpn.size())};
      wire.insert(wire.end(), options_.Alpn.begin(), options_.Alpn.end());
      SSL_set_alpn_protos(client.get(), wire.data(), static_cast<unsigned>(wire.size()));
    }
    if (resume && last_session_) SSL_set_session(client.get(), last_session_.get());

    for (int round = 0; round < 20; ++round) {
      const int c = SSL_do_handshake(client.get());
      Move(client.get(), server.get(), true, s);
      const int v = SSL_do_handshake(server.get());
      Move(server.get(), client.get(), false, s);
      if (c == 1 && v == 1) break;
    }
    if (!SSL_is_init_finished(client.get()) || !SSL_is_init_finished(server.get())) return s;

    const Bytes request =
        options_.Request.empty() ? Pattern(options_.RequestSize, 7) : options_.Request;
    Write(client.get(), request, s.ClientWrote);
    Move(client.get(), server.get(), true, s);
    Bytes got;
    Read(server.get(), got);
    const Bytes response =
        options_.Response.empty() ? Pattern(options_.ResponseSize, 11) : options_.Response;
    for (std::size_t at = 0; at < response.size(); at += options_.WriteSize) {
      if (options_.KeyUpdate && at >= response.size() / 2 &&
          at < response.size() / 2 + options_.WriteSize) {
        SSL_key_update(server.get(), SSL_KEY_UPDATE_REQUESTED);
      }
      const std::size_t n = std::min(options_.WriteSize, response.size() - at);
      Write(server.get(),
            Bytes(response.begin() + static_cast<std::ptrdiff_t>(at),
                  response.begin() + static_cast<std::ptrdiff_t>(at + n)),
            s.ServerWrote);
      Move(server.get(), client.get(), false, s);
      Read(client.get(), got);
      Move(client.get(), server.get(), true, s);
    }
    if (options_.KeyUpdate) {
      Write(client.get(), Pattern(200, 13), s.ClientWrote);  // under the client's new keys
      Move(client.get(), server.get(), true, s);
      Read(server.get(), got);
    }
    SSL_shutdown(client.get());
    Move(client.get(), server.get(), true, s);
    SSL_shutdown(server.get());
    Move(server.get(), client.get(), false, s);

    const SSL_CIPHER* cipher = SSL_get_current_cipher(client.get());
    s.CipherName = cipher != nullptr ? SSL_CIPHER_standard_name(cipher) : "";
    const unsigned char* alpn = nullptr;
    unsigned alpn_size = 0;
    SSL_get0_alpn_selected(client.get(), &alpn, &alpn_size);
    s.Alpn.assign(reinterpret_cast<const char*>(alpn), alpn_size);
    s.Version = SSL_version(client.get());
    s.Reused = SSL_session_reused(client.get()) == 1;
    s.ExtendedMasterSecret = SSL_get_extms_support(client.get()) == 1;
    SSL_get_client_random(client.get(), s.Random.data(), s.Random.size());
    SSL_get_server_random(client.get(), s.ServerRandom.data(), s.ServerRandom.size());
    last_session_.reset(SSL_get1_session(client.get()));
    s.Ok = true;
    return s;
  }

  /// Bytes that differ from position to position, the same for the same seed.
  static Bytes Pattern(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
  }

 private:
  struct Free {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
    void operator()(SSL_SESSION* p) const { SSL_SESSION_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
  };
  using Ssl = std::unique_ptr<SSL, Free>;

  /// What `from` has written goes to `to`, kept as one flight.
  static void Move(SSL* from, SSL* to, bool from_client, Session& s) {
    BIO* out = SSL_get_wbio(from);
    Bytes flight;
    unsigned char buffer[65536];
    int n = 0;
    while ((n = BIO_read(out, buffer, sizeof buffer)) > 0)
      flight.insert(flight.end(), buffer, buffer + n);
    if (flight.empty()) return;
    BIO_write(SSL_get_rbio(to), flight.data(), static_cast<int>(flight.size()));
    s.Flights.push_back(Flight{from_client, std::move(flight)});
  }
  static void Write(SSL* ssl, const Bytes& data, Bytes& wrote) {
    if (SSL_write(ssl, data.data(), static_cast<int>(data.size())) > 0) {
      wrote.insert(wrote.end(), data.begin(), data.end());
    }
  }
  static void Read(SSL* ssl, Bytes& got) {
    unsigned char buffer[65536];
    int n = 0;
    while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
      got.insert(got.end(), buffer, buffer + n);
  }

  SessionOptions options_;
  std::unique_ptr<EVP_PKEY, Free> key_;
  std::unique_ptr<X509, Free> cert_;
  std::unique_ptr<SSL_CTX, Free> server_ctx_;
  std::unique_ptr<SSL_CTX, Free> client_ctx_;
  std::unique_ptr<SSL_SESSION, Free> last_session_;
};

}  // namespace orvanta::tls::test
