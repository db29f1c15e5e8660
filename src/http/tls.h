#pragma once
// TLS for https members: the client context (trusted CAs, an optional client certificate) and
// connections that run OpenSSL over the transport's own non-blocking socket, so that TLS waits
// go through the same poll()-driven deadline logic as plain connections. libssl is loaded when
// the first context is made (see common/openssl.h).

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/connection.h"
#include "http/dial.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace cfgctl::http {

// The TLS settings of every https member; files are PEM. Read on the first https use only.
// The certificate and its key are set together (the settings file's check sees to it).
struct TlsSettings {
  std::string ca_file;    // etcd_cacert; empty: the default paths (SSL_CERT_FILE, SSL_CERT_DIR)
  std::string cert_file;  // etcd_cert: the client certificate (chain)
  std::string key_file;   // etcd_key: its private key
};

class TlsContext {
 public:
  // Loads libssl, the trusted certificates and the client certificate. Errors name the
  // setting, the file and the reason:
  //   etcd_cacert "/etc/ca.pem": no such file or directory
  //   etcd_cacert "/etc/ca.pem": cannot read the certificates: <OpenSSL's reason>
  //   etcd_cert "/etc/client.pem": cannot read the certificate: no start line
  //   etcd_key "/etc/client.key": cannot read the private key: <OpenSSL's reason>
  //   etcd_key "/etc/client.key": the key does not match the certificate in etcd_cert
  //   tls: loading the trusted certificates: <reason>      (default paths)
  //   cannot load OpenSSL: libssl.so.3: ...
  static common::Result<std::unique_ptr<TlsContext>> New(const TlsSettings& settings);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Runs the client handshake with `host` (SNI for a name; the certificate must name the host
  // or IP address) over `socket`, under the header deadline and `handshake_bound`. Messages:
  //   tls: failed to verify certificate: <reason>
  //   tls: handshake: unexpected EOF
  //   tls: <OpenSSL's reason>
  //   net/http: TLS handshake timeout                     (handshake_bound passed)
  // With `alpn` (one protocol name, "h2"), the handshake offers it and the server must choose
  // it:
  //   tls: the server did not accept protocol "h2" (ALPN)
  std::expected<std::unique_ptr<Connection>, DialFailure> Secure(std::unique_ptr<Socket> socket,
                                                                 const std::string& host,
                                                                 const Limits& limits,
                                                                 Clock::duration handshake_bound,
                                                                 std::string_view alpn = {}) const;

 private:
  TlsContext() = default;
  SSL_CTX* ctx_ = nullptr;
};

}  // namespace cfgctl::http
