#include "nstl/hash_map.h"

#include <algorithm>

namespace nstl {

namespace {
// Each about twice the one before, so that a load of one element per bucket stays cheap to keep.
constexpr uint32_t kPrimes[30] = {
    13u,        29u,        53u,        97u,         193u,        389u,       769u,      1543u,
    3079u,      6151u,      12289u,     24593u,      49157u,      98317u,     196613u,   393241u,
    786433u,    1572869u,   3145739u,   6291469u,    12582917u,   25165843u,  50331653u, 100663319u,
    201326611u, 402653189u, 805306457u, 1610612741u, 3221225473u, 4294967291u};
}  // namespace

uint32_t NextPrime(size_t n) {
  const uint32_t* end = kPrimes + 30;
  const uint32_t* p =
      std::lower_bound(kPrimes, end, n, [](uint32_t prime, size_t v) { return prime < v; });
  return p == end ? end[-1] : *p;
}

}  // namespace nstl
