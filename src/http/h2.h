#pragma once
// HTTP/2 client exchanges over the transport's own connections: cleartext HTTP/2 with prior
// knowledge for http targets, TLS with ALPN "h2" for https ones, and through an http proxy a
// CONNECT tunnel for either. libnghttp2 (loaded on first need, see http/nghttp2.h) works on
// memory buffers and this module moves its bytes, so every wait is the connection's poll()
// under the step's limits. Knows nothing of gRPC.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "http/h2_response.h"
#include "http/http.h"
#include "http/options.h"
#include "http/policy.h"
#include "http/url.h"

namespace cfgctl::http {

struct H2Request {
  Url url;                      // scheme and authority of the target, and the path
  std::vector<Header> headers;  // after the pseudo-headers; names in lower case
  std::string body;             // sent as DATA, then END_STREAM; the method is POST
  // When set, the reply streams: its DATA goes here, not into H2Response::body, and the
  // policy's max_size does not apply (the sink bounds what it keeps). The stream's flow-control
  // window opens again as the sink takes the bytes, so the server keeps sending. When the sink says
  // it is done, the stream is reset with CANCEL and the exchange succeeds with the reply so far (no
  // trailers); the connection stays for the next exchange.
  H2DataSink on_data = nullptr;
};

// Keeps one connection per (scheme, host, port, proxy) for the life of the object, with one
// exchange at a time on it; nothing is opened or loaded (libnghttp2, libssl, the TLS files)
// before the first exchange. A request on a kept connection that the server had let go (it
// closed it, or said by GOAWAY that the request was not processed) is sent once more on a
// new connection. One thread at a time.
class H2Client {
 public:
  explicit H2Client(Options options);
  ~H2Client();
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  // Sends `request` and reads its whole reply, or streams it to request.on_data, within
  // `policy`: its header bound covers everything up to the response headers (connect, tunnel,
  // handshake, sending); from the headers on, the stream's DATA payload must keep the policy's
  // pace (frames that bring none do not count). Errors are as the
  // HTTP/1.1 transport's (ExchangeError: header_timeout, or "Post \"URL\": cause", local for a
  // set-up fault), with HTTP/2's own causes:
  //   http2: the server reset the stream: PROTOCOL_ERROR
  //   http2: stream error: INTERNAL_ERROR
  //   http2: the server ended the connection (GOAWAY: ENHANCE_YOUR_CALM)
  //   http2: connection error: <nghttp2's reason>
  //   http2: server response headers exceeded 65536 bytes; aborted
  //   http2: the reply body exceeds 2147483648 bytes
  //   reading the reply: no progress for 30s
  //   reading the reply: slower than 1 KiB/s for 30s
  //   unexpected EOF
  std::expected<H2Response, ExchangeError> Exchange(const H2Request& request,
                                                    const ExchangePolicy& policy);

 private:
  struct Impl;
  Options options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cfgctl::http
