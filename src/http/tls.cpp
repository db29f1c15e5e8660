// TLS over the transport's sockets: OpenSSL works on memory buffers and this file moves their
// bytes to and from the socket, so every wait is a poll() under the step's limits and a write
// never raises SIGPIPE.
#include "http/tls.h"

#include <fcntl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

#include "common/openssl.h"
#include "common/quote.h"

namespace cfgctl::http {
namespace {

// One TLS record and then some: what is moved between the socket and OpenSSL at a time.
constexpr std::size_t kRecord = 17 * 1024;

// OpenSSL's reason for the earliest queued error; clears the queue.
std::string EarliestReason(const common::openssl::Libcrypto& c) {
  const unsigned long error = c.ERR_get_error();
  c.ERR_clear_error();
  const char* reason = error != 0 ? c.ERR_reason_error_string(error) : nullptr;
  return reason != nullptr ? reason : "unknown error";
}

// OpenSSL's reason for the earliest queued error, and whether any queued error says that a key
// does not match its certificate; empties the queue.
std::string KeyReason(const common::openssl::Libcrypto& c, bool& mismatched) {
  mismatched = false;
  const char* first = nullptr;
  for (unsigned long error; (error = c.ERR_get_error()) != 0;) {
    if (ERR_GET_LIB(error) == ERR_LIB_X509 && ERR_GET_REASON(error) == X509_R_KEY_VALUES_MISMATCH) {
      mismatched = true;
    }
    if (first == nullptr) first = c.ERR_reason_error_string(error);
  }
  return first != nullptr ? first : "unknown error";
}

// A key that would need a passphrase is refused instead of prompting on the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

// "etcd_cert \"/path\": reason".
std::string FileError(std::string_view setting, const std::string& path, std::string_view why) {
  return std::string(setting) + " " + common::Quote(path) + ": " + std::string(why);
}

// Whether `path` can be opened for reading; the error is the system's reason.
common::Result<void> Readable(std::string_view setting, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::Fail(FileError(setting, path, SystemText(errno)));
  ::close(fd);
  return {};
}

class TlsConnection final : public Connection {
 public:
  TlsConnection(std::unique_ptr<Socket> socket, SSL* ssl, BIO* in, BIO* out,
                const common::openssl::Libssl& s, const common::openssl::Libcrypto& c)
      : socket_(std::move(socket)), ssl_(ssl), in_(in), out_(out), s_(s), c_(c) {}
  ~TlsConnection() override { s_.SSL_free(ssl_); }  // frees both memory buffers too

  Io Handshake(const Limits& limits) {
    return Drive([&] { return s_.SSL_do_handshake(ssl_); }, limits);
  }
  long VerifyResult() const { return s_.SSL_get_verify_result(ssl_); }
  // The protocol the server chose by ALPN; empty when none.
  std::string_view Selected() const {
    const unsigned char* name = nullptr;
    unsigned size = 0;
    s_.SSL_get0_alpn_selected(ssl_, &name, &size);
    return {reinterpret_cast<const char*>(name), name != nullptr ? size : 0};
  }

  Io Read(std::span<char> out, const Limits& limits) override {
    const int size = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
    return Drive([&] { return s_.SSL_read(ssl_, out.data(), size); }, limits);
  }

  Io Write(std::string_view bytes, const Limits& limits) override {
    const std::size_t total = bytes.size();
    while (!bytes.empty()) {
      const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
      Io io = Drive([&] { return s_.SSL_write(ssl_, bytes.data(), size); }, limits);
      if (io.kind == Io::Kind::kFailed && io.peer_went_away) return PendingAlert().value_or(io);
      if (io.kind != Io::Kind::kDone) return io;
      bytes.remove_prefix(io.n);
    }
    return Io::Done(total);
  }

  bool LooksClosed() override {
    char byte;
    const ssize_t n = ::recv(socket_->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    return n == 0;  // bytes may be session tickets, sent after the handshake
  }

  const std::string& remote() const override { return socket_->remote(); }

 private:
  // Runs `op` until it succeeds, moving OpenSSL's output to the socket and the socket's input
  // to OpenSSL as it asks.
  template <class Op>
  Io Drive(const Op& op, const Limits& limits) {
    for (;;) {
      c_.ERR_clear_error();
      const int result = op();
      const int error = result > 0 ? SSL_ERROR_NONE : s_.SSL_get_error(ssl_, result);
      // Records OpenSSL wrote (handshake messages, data, alerts) go out first.
      if (Io flushed = Flush(limits); flushed.kind != Io::Kind::kDone) return flushed;
      switch (error) {
        case SSL_ERROR_NONE:
          return Io::Done(static_cast<std::size_t>(result));
        case SSL_ERROR_WANT_READ:
          if (Io filled = Fill(limits); filled.kind != Io::Kind::kDone) return filled;
          continue;
        case SSL_ERROR_WANT_WRITE:
          continue;
        case SSL_ERROR_ZERO_RETURN:  // close_notify
          return Io::Eof();
        case SSL_ERROR_SSL:
          return Io{.kind = Io::Kind::kFailed, .text = EarliestReason(c_), .tls = true};
        default:
          c_.ERR_clear_error();
          return Io{.kind = Io::Kind::kFailed, .text = "unspecified system error", .tls = true};
      }
    }
  }

  // After the peer reset the connection under a write: the alert it sent before closing says
  // more than the reset. (TLS 1.3 refuses a client certificate after the client's side of the
  // handshake is done, so the refusal can arrive as the request goes out.)
  std::optional<Io> PendingAlert() {
    char buffer[kRecord];
    for (ssize_t n; (n = ::recv(socket_->fd(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      c_.BIO_write(in_, buffer, static_cast<int>(n));
    }
    c_.ERR_clear_error();
    char byte;
    const int result = s_.SSL_read(ssl_, &byte, 1);
    if (result <= 0 && s_.SSL_get_error(ssl_, result) == SSL_ERROR_SSL) {
      return Io{.kind = Io::Kind::kFailed, .text = EarliestReason(c_), .tls = true};
    }
    c_.ERR_clear_error();
    return std::nullopt;
  }

  Io Flush(const Limits& limits) {
    char buffer[kRecord];
    while (c_.BIO_ctrl(out_, BIO_CTRL_PENDING, 0, nullptr) > 0) {
      const int n = c_.BIO_read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      Io io = socket_->Write(std::string_view(buffer, static_cast<std::size_t>(n)), limits);
      if (io.kind != Io::Kind::kDone) return io;
    }
    return Io::Done(0);
  }

  Io Fill(const Limits& limits) {
    char buffer[kRecord];
    Io io = socket_->Read(std::span<char>(buffer, sizeof buffer), limits);
    if (io.kind == Io::Kind::kDone) c_.BIO_write(in_, buffer, static_cast<int>(io.n));
    return io;
  }

  std::unique_ptr<Socket> socket_;
  SSL* ssl_;
  BIO* in_;
  BIO* out_;
  const common::openssl::Libssl& s_;
  const common::openssl::Libcrypto& c_;
};

// Offers the one protocol `name` by ALPN (the wire form: a length byte, then the name).
void OfferProtocol(const common::openssl::Libssl& s, SSL* ssl, std::string_view name) {
  std::string wire(1, static_cast<char>(name.size()));
  wire += name;
  s.SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                        static_cast<unsigned>(wire.size()));
}

}  // namespace

common::Result<std::unique_ptr<TlsContext>> TlsContext::New(const TlsSettings& settings) {
  common::Result<const common::openssl::Libssl*> ssl = common::openssl::Ssl();
  if (!ssl) return std::unexpected(ssl.error());
  const common::openssl::Libssl& s = **ssl;
  const common::openssl::Libcrypto& c = **common::openssl::Crypto();
  std::unique_ptr<TlsContext> context(new TlsContext());
  context->ctx_ = s.SSL_CTX_new(s.TLS_client_method());
  if (context->ctx_ == nullptr) return common::Fail("tls: " + EarliestReason(c));
  SSL_CTX* ctx = context->ctx_;
  s.SSL_CTX_set_default_passwd_cb(ctx, NoPassphrase);
  if (settings.ca_file.empty()) {
    if (s.SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return common::Fail("tls: loading the trusted certificates: " + EarliestReason(c));
    }
  } else {
    if (common::Result<void> readable = Readable("etcd_cacert", settings.ca_file); !readable) {
      return std::unexpected(readable.error());
    }
    if (s.SSL_CTX_load_verify_locations(ctx, settings.ca_file.c_str(), nullptr) != 1) {
      return common::Fail(FileError("etcd_cacert", settings.ca_file,
                                    "cannot read the certificates: " + EarliestReason(c)));
    }
  }
  if (!settings.cert_file.empty()) {
    if (common::Result<void> readable = Readable("etcd_cert", settings.cert_file); !readable) {
      return std::unexpected(readable.error());
    }
    if (s.SSL_CTX_use_certificate_chain_file(ctx, settings.cert_file.c_str()) != 1) {
      return common::Fail(FileError("etcd_cert", settings.cert_file,
                                    "cannot read the certificate: " + EarliestReason(c)));
    }
    if (common::Result<void> readable = Readable("etcd_key", settings.key_file); !readable) {
      return std::unexpected(readable.error());
    }
    const std::string mismatch = "the key does not match the certificate in etcd_cert";
    bool mismatched = false;
    if (s.SSL_CTX_use_PrivateKey_file(ctx, settings.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      const std::string reason = KeyReason(c, mismatched);
      return common::Fail(
          FileError("etcd_key", settings.key_file,
                    mismatched ? mismatch : "cannot read the private key: " + reason));
    }
    if (s.SSL_CTX_check_private_key(ctx) != 1) {
      c.ERR_clear_error();
      return common::Fail(FileError("etcd_key", settings.key_file, mismatch));
    }
  }
  s.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  s.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  return context;
}

TlsContext::~TlsContext() {
  if (ctx_ != nullptr) (**common::openssl::Ssl()).SSL_CTX_free(ctx_);
}

std::expected<std::unique_ptr<Connection>, DialFailure> TlsContext::Secure(
    std::unique_ptr<Socket> socket, const std::string& host, const Limits& limits,
    Clock::duration handshake_bound, std::string_view alpn) const {
  const common::openssl::Libssl& s = **common::openssl::Ssl();
  const common::openssl::Libcrypto& c = **common::openssl::Crypto();
  SSL* ssl = s.SSL_new(ctx_);
  if (ssl == nullptr) return std::unexpected(DialFailure{.text = "tls: " + EarliestReason(c)});
  BIO* in = c.BIO_new(c.BIO_s_mem());
  BIO* out = c.BIO_new(c.BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    s.SSL_free(ssl);
    return std::unexpected(DialFailure{.text = "tls: " + EarliestReason(c)});
  }
  c.BIO_ctrl(in, BIO_C_SET_BUF_MEM_EOF_RETURN, -1, nullptr);  // empty means "more to come"
  s.SSL_set_bio(ssl, in, out);
  s.SSL_set_connect_state(ssl);
  if (IsIpLiteral(host)) {
    c.X509_VERIFY_PARAM_set1_ip_asc(s.SSL_get0_param(ssl), host.c_str());
  } else {
    s.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
               const_cast<char*>(host.c_str()));
    s.SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    s.SSL_set1_host(ssl, host.c_str());
  }
  if (!alpn.empty()) OfferProtocol(s, ssl, alpn);
  auto connection = std::make_unique<TlsConnection>(std::move(socket), ssl, in, out, s, c);
  const Io io = connection->Handshake(limits.WithOwn(handshake_bound));
  if (io.kind == Io::Kind::kDone) {
    if (!alpn.empty() && connection->Selected() != alpn) {
      return std::unexpected(DialFailure{.text = "tls: the server did not accept protocol \"" +
                                                 std::string(alpn) + "\" (ALPN)"});
    }
    return connection;
  }
  if (io.kind == Io::Kind::kHeaderDeadline) return std::unexpected(DialFailure{true, {}});
  if (io.kind == Io::Kind::kOwnBound) {
    return std::unexpected(DialFailure{.text = "net/http: TLS handshake timeout"});
  }
  if (const long verify = connection->VerifyResult(); verify != X509_V_OK) {
    return std::unexpected(DialFailure{.text = std::string("tls: failed to verify certificate: ") +
                                               c.X509_verify_cert_error_string(verify)});
  }
  if (io.kind == Io::Kind::kEof) {
    return std::unexpected(DialFailure{.text = "tls: handshake: unexpected EOF"});
  }
  return std::unexpected(DialFailure{.text = "tls: " + io.text});
}

}  // namespace cfgctl::http
