#pragma once
// The reason a failing member gives in its reply body, so that a 5xx item can show it.

#include <string>
#include <string_view>

namespace cfgctl::etcd {

// The message of the error record in `body`: the v3 gateway's {"error","message","code"}
// (message, else error) or the v2 keys API's {"errorCode","message","cause"} (message, and the
// cause in parentheses when there is one). Empty when the body is no such record. A reason
// holding a control character is shown quoted, and one longer than 200 bytes is cut with "...".
std::string ServerReason(std::string_view body);

}  // namespace cfgctl::etcd
