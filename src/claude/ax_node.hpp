#pragma once

#include <string>
#include <vector>

#include "claude/accessibility.hpp"

namespace perivane::claude {

// One element of a snapshot of Claude's window, copied into plain data so that the reading logic
// runs on it (and on hand-built trees) without touching the platform again.
struct AXNode {
  Element element;
  std::string role;
  std::string label;  // the title when it is non-empty text, else the description
  std::string value;
  std::string url;
  std::vector<AXNode> children;
  std::string details;  // the description, whether or not it became the label

  // The subtree in depth-first pre-order, this node first. The pointers refer into this node and
  // stay valid while it lives unchanged; pointers rather than copies keep a walk linear.
  std::vector<const AXNode*> all() const;
  // The label, the value and the text of each child, empty entries dropped, joined by spaces.
  std::string text() const;
};

}  // namespace perivane::claude
