/*
 * Derives the reply bounds of a waiting exchange from an ordinary policy, keeping its header bound
 * and size limit.
 */
#include "http/policy.h"

namespace cfgctl::http {

ExchangePolicy WaitingPolicy(ExchangePolicy policy, bool paced,
                             std::optional<std::chrono::milliseconds> idle) {
  if (!paced) {
    policy.idle.reset();
  } else if (idle) {
    policy.idle = *idle;
    policy.least_rate = 0;
  }
  return policy;
}

}  // namespace cfgctl::http
