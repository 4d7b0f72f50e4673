/*
 * Restores the red-black rules of the header-based tree after a node is linked in or unlinked,
 * using rotations that rewrite the header's parent whenever the root changes. Insertion hangs a
 * red node where the caller chose, keeps the header's leftmost and rightmost links current, then
 * recolours or rotates upward while a red node has a red parent. Erasure splices out z or its
 * successor, swaps colours so the removed link carries the colour that left the tree, and repairs
 * the missing black around x.
 */
#include "nstl/tree.h"

namespace nstl::detail {

namespace {

// Lifts x's right child y into x's place with x as y's left child; when x is the root, its parent
// is the header, so the root is rewritten through the reference instead of a child slot.
void RotateLeft(tree_link* x, tree_link*& root) {
  tree_link* y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  y->parent = x->parent;
  if (x == root) {
    root = y;
  } else if (x == x->parent->left) {
    x->parent->left = y;
  } else {
    x->parent->right = y;
  }
  y->left = x;
  x->parent = y;
}

void RotateRight(tree_link* x, tree_link*& root) {
  tree_link* y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  if (x == root) {
    root = y;
  } else if (x == x->parent->right) {
    x->parent->right = y;
  } else {
    x->parent->left = y;
  }
  y->right = x;
  x->parent = y;
}

// A null child counts as black, so the tree needs no sentinel leaves.
bool IsBlack(const tree_link* x) { return !x || x->color == kBlack; }

}  // namespace

void TreeInsertAndRebalance(bool insert_left, tree_link* x, tree_link* parent, tree_link& header) {
  tree_link*& root = header.parent;
  x->parent = parent;
  x->left = x->right = nullptr;
  x->color = kRed;

  if (insert_left) {
    parent->left = x;  // for the header this sets the leftmost
    // An empty tree's first node is root, leftmost and rightmost at once.
    if (parent == &header) {
      header.parent = x;
      header.right = x;
    } else if (parent == header.left) {
      header.left = x;
    }
  } else {
    parent->right = x;
    if (parent == header.right) header.right = x;
  }

  // The root is always black, so a red parent is never the root and grand always exists.
  while (x != root && x->parent->color == kRed) {
    tree_link* grand = x->parent->parent;
    if (x->parent == grand->left) {
      tree_link* uncle = grand->right;
      // Red uncle: the red moves up to grand and the check repeats from there.
      if (!IsBlack(uncle)) {
        x->parent->color = kBlack;
        uncle->color = kBlack;
        grand->color = kRed;
        x = grand;
      } else {
        // An inner child is rotated to the outside first, so one rotation at grand finishes the
        // repair.
        if (x == x->parent->right) {
          x = x->parent;
          RotateLeft(x, root);
        }
        x->parent->color = kBlack;
        grand->color = kRed;
        RotateRight(grand, root);
      }
    } else {
      tree_link* uncle = grand->left;
      if (!IsBlack(uncle)) {
        x->parent->color = kBlack;
        uncle->color = kBlack;
        grand->color = kRed;
        x = grand;
      } else {
        if (x == x->parent->left) {
          x = x->parent;
          RotateRight(x, root);
        }
        x->parent->color = kBlack;
        grand->color = kRed;
        RotateLeft(grand, root);
      }
    }
  }
  // Recolouring may leave the root red; blackening it adds one black to every path alike.
  root->color = kBlack;
}

tree_link* TreeRebalanceForErase(tree_link* z, tree_link& header) {
  tree_link*& root = header.parent;
  tree_link*& leftmost = header.left;
  tree_link*& rightmost = header.right;
  tree_link* y = z;
  tree_link* x = nullptr;
  tree_link* x_parent = nullptr;

  // With at most one child z itself leaves and x is that child; with two, z's successor, which has
  // no left child, takes z's place.
  if (!y->left) {
    x = y->right;  // may be null
  } else if (!y->right) {
    x = y->left;
  } else {
    y = TreeMinimum(y->right);  // z's successor takes z's place
    x = y->right;
  }

  if (y != z) {
    z->left->parent = y;
    y->left = z->left;
    if (y != z->right) {
      x_parent = y->parent;
      if (x) x->parent = y->parent;
      y->parent->left = x;
      y->right = z->right;
      z->right->parent = y;
    } else {
      // y is z's right child, so x stays under y and y becomes x's parent.
      x_parent = y;
    }
    if (root == z) {
      root = y;
    } else if (z->parent->left == z) {
      z->parent->left = y;
    } else {
      z->parent->right = y;
    }
    y->parent = z->parent;
    std::swap(y->color, z->color);
    y = z;  // the node actually removed, with the colour that left the tree
  } else {
    x_parent = y->parent;
    if (x) x->parent = y->parent;
    if (root == z) {
      root = x;
    } else if (z->parent->left == z) {
      z->parent->left = x;
    } else {
      z->parent->right = x;
    }
    // A leftmost z has no left child, so the new minimum lies in x or, without x, is the parent;
    // that is the header when the last node goes.
    if (leftmost == z) leftmost = z->right ? TreeMinimum(x) : z->parent;
    if (rightmost == z) rightmost = z->left ? TreeMaximum(x) : z->parent;
  }

  // Removing a red node keeps every black height; only a black removal needs repair.
  if (y->color != kRed) {
    // x may be null, so x_parent tracks where the extra black sits.
    while (x != root && IsBlack(x)) {
      if (x == x_parent->left) {
        tree_link* w = x_parent->right;
        // A red sibling is rotated above x_parent so that the new sibling is black.
        if (w->color == kRed) {
          w->color = kBlack;
          x_parent->color = kRed;
          RotateLeft(x_parent, root);
          w = x_parent->right;
        }
        // Both nephews black: the sibling turns red and the deficit moves up a level.
        if (IsBlack(w->left) && IsBlack(w->right)) {
          w->color = kRed;
          x = x_parent;
          x_parent = x_parent->parent;
        } else {
          if (IsBlack(w->right)) {
            w->left->color = kBlack;
            w->color = kRed;
            RotateRight(w, root);
            w = x_parent->right;
          }
          w->color = x_parent->color;
          x_parent->color = kBlack;
          if (w->right) w->right->color = kBlack;
          RotateLeft(x_parent, root);
          break;
        }
      } else {
        tree_link* w = x_parent->left;
        if (w->color == kRed) {
          w->color = kBlack;
          x_parent->color = kRed;
          RotateRight(x_parent, root);
          w = x_parent->left;
        }
        if (IsBlack(w->right) && IsBlack(w->left)) {
          w->color = kRed;
          x = x_parent;
          x_parent = x_parent->parent;
        } else {
          if (IsBlack(w->left)) {
            w->right->color = kBlack;
            w->color = kRed;
            RotateLeft(w, root);
            w = x_parent->left;
          }
          w->color = x_parent->color;
          x_parent->color = kBlack;
          if (w->left) w->left->color = kBlack;
          RotateRight(x_parent, root);
          break;
        }
      }
    }
    // A red x absorbs the extra black by turning black.
    if (x) x->color = kBlack;
  }
  return y;
}

}  // namespace nstl::detail
