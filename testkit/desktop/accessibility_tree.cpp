/*
 * Copies an accessibility tree into plain Seen values and prints such a copy as indented text.
 * snapshot puts beginSnapshot and endSnapshot around the walk, readSeen descends from the root,
 * and dump needs only the copy.
 */
#include "testkit/desktop/accessibility_tree.hpp"

namespace perivane::testing {

// A missing attribute and one of another type both give an empty string, so callers cannot tell
// them apart.
std::string textOf(const std::optional<claude::AttributeValue>& v) {
  if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
  if (v && std::holds_alternative<claude::Url>(*v)) return std::get<claude::Url>(*v).absolute;
  return {};
}

Seen readSeen(claude::Accessibility& ax, const claude::Element& e, int depth) {
  Seen s;
  s.element = e;
  s.title = textOf(ax.copyAttributeValue(e, "AXTitle"));
  s.description = textOf(ax.copyAttributeValue(e, "AXDescription"));
  s.value = textOf(ax.copyAttributeValue(e, "AXValue"));
  s.url = textOf(ax.copyAttributeValue(e, "AXURL"));
  s.role = textOf(ax.copyAttributeValue(e, "AXRole"));
  // Counting the root as depth 0, an element at depth 60 is still read but its children are not,
  // which ends the recursion even if the tree loops.
  if (depth < 60) {
    auto children = ax.copyAttributeValue(e, "AXChildren");
    if (children && std::holds_alternative<std::vector<claude::Element>>(*children)) {
      for (const auto& c : std::get<std::vector<claude::Element>>(*children)) {
        s.children.push_back(readSeen(ax, c, depth + 1));
      }
    }
  }
  return s;
}

Seen snapshot(claude::Accessibility& ax, const claude::Element& root) {
  ax.beginSnapshot(root);
  Seen s = readSeen(ax, root);
  ax.endSnapshot();
  return s;
}

std::string dump(const Seen& s, int depth) {
  // Two spaces per level: an element at depth 3 is indented by six.
  std::string out(depth * 2, ' ');
  out += s.role + " [" + s.title + "|" + s.description + "] value=" + s.value +
         (s.url.empty() ? "" : " url=" + s.url) + "\n";
  for (const auto& c : s.children) out += dump(c, depth + 1);
  return out;
}

}  // namespace perivane::testing
