#include "merge/key_set.h"

#include <cmath>

namespace {

// Table i takes a share of the keys proportional to 1 / (1 - (i + 1/2) /
// (2 * tables)), from 1 for the first to almost 2 for the last. A table's
// cost a key depends on where its size falls between two doublings, that
// is on the fraction of the log2 of its share; these shares put as many
// keys at every fraction as at any other, so that the set's cost a key
// stays the same at every size. (Shares that grow by equal ratios put as
// many tables, not keys, at every fraction: the large tables weigh more,
// and the set's cost a key would swing with its size.)
template <class Routes>
Routes SpreadRoutes(size_t tables) {
  auto share = [tables](size_t i) {
    return 1 / (1 - (static_cast<double>(i) + 0.5) / (2 * static_cast<double>(tables)));
  };
  Routes routes{};
  double total = 0;
  for (size_t i = 0; i < tables; ++i) total += share(i);
  double below = 0;
  size_t from = 0;
  for (size_t i = 0; i < tables; ++i) {
    below += share(i);
    size_t to = i + 1 == tables ? routes.size() : static_cast<size_t>(std::lround(below / total * routes.size()));
    for (size_t r = from; r < to; ++r) routes[r] = static_cast<uint8_t>(i);
    from = to;
  }
  return routes;
}

}  // namespace

const KeySet::RouteTable KeySet::kRoutes = SpreadRoutes<KeySet::RouteTable>(KeySet::kTables);
