#pragma once
// The credentials a member loop sends for the cluster's own authentication.

#include <string>

namespace cfgctl::etcd::cluster {

// A user name and password for the cluster's own authentication.
struct Credentials {
  std::string user;
  std::string password;  // never shown in messages
};

}  // namespace cfgctl::etcd::cluster
