#pragma once
// The line a member loop reports when it leaves a member for the next one, over HTTP/1.1 and
// gRPC alike.

#include <functional>
#include <string>
#include <string_view>

#include "http/url.h"

namespace cfgctl::etcd::cluster {

// Told each time a member loop leaves a member for the next one, with the line that says so
// (FailoverLine). It may be called from any thread that runs a loop.
using FailoverNotice = std::function<void(const std::string& line)>;

// "left member <left> for <next>: <reason>\n", the URLs with their passwords hidden.
std::string FailoverLine(const http::Url& left, const http::Url& next, std::string_view reason);

}  // namespace cfgctl::etcd::cluster
