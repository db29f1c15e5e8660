#pragma once
// Whether a server speaks TLS: the check behind the hint for a plain http:// entry that names a
// TLS member (which closes the connection on the plain request, so the exchange only says EOF).

#include <chrono>
#include <string>

namespace cfgctl::http {

// Connects to host:port, sends a TLS ClientHello and reads the first bytes of the answer: true
// when they start a TLS record (a handshake or an alert, version 3.x), false on anything else,
// on no answer within `bound`, or when the connection cannot be made.
bool SpeaksTls(const std::string& host, const std::string& port,
               std::chrono::milliseconds bound = std::chrono::seconds(2));

// The ClientHello that SpeaksTls sends: TLS 1.2, three common AES-GCM suites (TLS 1.3 and 1.2),
// the groups X25519 and P-256. Any TLS server answers it with a record of its own.
std::string ClientHello();

}  // namespace cfgctl::http
