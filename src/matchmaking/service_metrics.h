#pragma once
// The service's counters as Prometheus exposition text.
#include <string>

namespace vantor::matchmaking {

class MatchService;

std::string ServiceMetricsText(const MatchService& service);

}  // namespace vantor::matchmaking
