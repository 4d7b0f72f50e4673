#pragma once
// What an out-of-range access of an empty container returns after its warning: a freshly reset
// value of the element type, so that no access ever leaves a buffer.

#include <cstdlib>
#include <type_traits>

namespace nstl::detail {

template <typename T>
T& StandIn() {
  if constexpr (std::is_default_constructible_v<T> && std::is_move_assignable_v<T>) {
    thread_local T stand_in{};
    stand_in = T();
    return stand_in;
  } else {
    std::abort();  // nothing safe to hand out
  }
}

}  // namespace nstl::detail
