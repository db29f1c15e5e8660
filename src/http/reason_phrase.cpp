/*
 * Looks the phrase up in a switch over string literals, so the returned view stays valid for the
 * whole run.
 */
#include "http/reason_phrase.h"

namespace cfgctl::http {

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // 509 lands here, as does every status below 500: 404 gives an empty view, not "Not Found".
    default:
      return "";
  }
}

}  // namespace cfgctl::http
