#include "merge/key_set.h"

#include <cmath>

namespace {

// Table i takes a share of the keys proportional to 2^(i / kTables): the
// shares of the first and the last differ by a factor of almost two, so
// that each table reaches its next doubling at its own size.
template <class Routes>
Routes SpreadRoutes(size_t tables) {
  Routes routes{};
  double total = 0;
  for (size_t i = 0; i < tables; ++i) total += std::exp2(static_cast<double>(i) / static_cast<double>(tables));
  double below = 0;
  size_t from = 0;
  for (size_t i = 0; i < tables; ++i) {
    below += std::exp2(static_cast<double>(i) / static_cast<double>(tables));
    size_t to = i + 1 == tables ? routes.size() : static_cast<size_t>(std::lround(below / total * routes.size()));
    for (size_t r = from; r < to; ++r) routes[r] = static_cast<uint8_t>(i);
    from = to;
  }
  return routes;
}

}  // namespace

const KeySet::RouteTable KeySet::kRoutes = SpreadRoutes<KeySet::RouteTable>(KeySet::kTables);
