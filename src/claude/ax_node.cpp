#include "claude/ax_node.hpp"

namespace perivane::claude {
namespace {

void collect(const AXNode& node, std::vector<const AXNode*>& out) {
  out.push_back(&node);
  for (const AXNode& child : node.children) collect(child, out);
}

void appendText(const AXNode& node, std::string& out) {
  const auto add = [&out](const std::string& piece) {
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += piece;
  };
  add(node.label);
  add(node.value);
  for (const AXNode& child : node.children) appendText(child, out);
}

}  // namespace

std::vector<const AXNode*> AXNode::all() const {
  std::vector<const AXNode*> out;
  collect(*this, out);
  return out;
}

std::string AXNode::text() const {
  std::string out;
  appendText(*this, out);
  return out;
}

}  // namespace perivane::claude
