#pragma once
// Where a walk through a chunk document stands: the current element and the elements it was
// entered from, so that leaving a chunk goes back where entering it came from.

#include "nstl/vector.h"

template <class Element>
struct XmlChunkPath {
  Element* current = nullptr;  // null: no chunk to work on
  nstl::vector<Element*> entered;

  void Enter(Element* next) {
    entered.push_back(current);
    current = next;
  }
  // More leaves than enters leave no current element.
  void Leave() {
    if (entered.empty()) {
      current = nullptr;
      return;
    }
    current = entered.back();
    entered.pop_back();
  }
  void Reset(Element* at) {
    entered.clear();
    current = at;
  }
};
