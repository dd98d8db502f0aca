/*
 * Links and frees the sibling lists of a directory tree, in which a parent owns its children.
 */
#include "qnx4/dir_node.h"

namespace qnx4 {

DirNode::~DirNode() {
  while (firstChild != nullptr) {
    DirNode *child = firstChild;
    // Read before the delete, which frees the child's own subtree as well.
    DirNode *following = child->next;
    delete child;
    firstChild = following;
  }
}

void appendChildren(DirNode *parent, DirNode *chain) {
  if (parent->firstChild == nullptr) {
    parent->firstChild = chain;
    chain->prev = nullptr;
  } else {
    parent->lastChild->next = chain;
    chain->prev = parent->lastChild;
  }
  // Ends with lastChild on the chain's tail, so chain must be a whole list ending in null.
  for (DirNode *n = chain; n != nullptr; n = n->next) {
    n->parent = parent;
    parent->lastChild = n;
  }
}

void releaseChain(DirNode *head) {
  while (head != nullptr) {
    DirNode *following = head->next;
    delete head;
    head = following;
  }
}

} // namespace qnx4
