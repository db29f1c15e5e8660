#pragma once
// An HTTP/2 reply as the exchange hands it over, and the sink that takes a streamed reply's
// DATA: plain records, no I/O, so gRPC's framing reads them without the transports (h2.h).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace cfgctl::http {

struct H2Response {
  int status = 0;                  // the final :status
  std::vector<Header> headers{};   // the final response headers, pseudo-headers left out
  std::string body{};              // every DATA byte, whole (none when streamed)
  std::vector<Header> trailers{};  // the trailing HEADERS, when the reply had them
};

// Takes a reply's DATA as it arrives: `head` holds the final response headers, `data` the next
// bytes (a view into the read buffer, valid for the call only). True ends the exchange there.
using H2DataSink = std::function<bool(const H2Response& head, std::string_view data)>;

}  // namespace cfgctl::http
