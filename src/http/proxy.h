#pragma once
// Which proxy, if any, a request goes through: HTTP_PROXY / HTTPS_PROXY / NO_PROXY and their
// lower-case forms, read once when the transport is built. localhost and loopback addresses
// never go through a proxy.

#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "http/url.h"

namespace cfgctl::http {

struct ProxySettings {
  std::string http_proxy{};   // HTTP_PROXY, or http_proxy when that is empty
  std::string https_proxy{};  // HTTPS_PROXY, or https_proxy when that is empty
  std::string no_proxy{};     // NO_PROXY, or no_proxy when that is empty
};

// Reads the settings through `getenv` (the process environment by default).
ProxySettings ProxySettingsFromEnvironment(
    const std::function<const char*(const char*)>& getenv = nullptr);

// The proxy URL for a request to `target`, or nullopt for a direct connection.
// A proxy text without a scheme is taken as http://. An unparsable proxy text is an error.
common::Result<std::optional<Url>> ProxyFor(const ProxySettings& settings, const Url& target);

}  // namespace cfgctl::http
