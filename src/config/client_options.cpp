/*
 * Maps the settings and the environment's proxies onto one etcd::Options value, leaving the other
 * fields at their defaults.
 */
#include "config/client_options.h"

#include <string>

#include "etcd/init.h"
#include "http/proxy.h"

namespace cfgctl::config {

etcd::Options ClientOptions(const Settings& s) {
  etcd::Options options;
  for (const std::string& entry : s.etcd_addrs) {
    options.endpoints.push_back(etcd::NormalizeEndpoint(entry));
  }
  // Without a user no credentials are set, even when a password is given.
  if (!s.etcd_user.empty()) {
    options.credentials = etcd::cluster::Credentials{s.etcd_user, s.etcd_password};
  }
  options.http.tls = {.ca_file = s.etcd_cacert, .cert_file = s.etcd_cert, .key_file = s.etcd_key};
  options.http.proxy = http::ProxySettingsFromEnvironment();
  return options;
}

}  // namespace cfgctl::config
