/*
 * Turns what an accessibility backend answers into plain Seen trees that a test can search,
 * compare and print. snapshot() runs one recursive readSeen() pass between beginSnapshot and
 * endSnapshot; from then on find(), size(), the comparison and dump() work on the copied strings
 * and ask the backend nothing. WalkOnly wraps a backend, so one window can be read directly and
 * through the wrapper and the two trees compared.
 */
#pragma once

// A plain reader of the accessibility interface for the backend's own tests: the tree as the
// backend answers it, in the order the Claude logic reads attributes.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "claude/accessibility.hpp"

namespace perivane::testing {

// Hides the bulk hint, so that the same backend answers a snapshot by walking.
class WalkOnly final : public claude::Accessibility {
 public:
  // Keeps only a reference, so the wrapped backend must outlive this object. beginSnapshot and
  // endSnapshot are not overridden: the base class versions run, and the wrapped backend never
  // hears that a snapshot began.
  explicit WalkOnly(claude::Accessibility& inner) : inner_(inner) {}
  bool isProcessTrusted() override { return inner_.isProcessTrusted(); }
  void requestTrust() override { inner_.requestTrust(); }
  std::vector<int> runningApplications(std::string_view id) override {
    return inner_.runningApplications(id);
  }
  claude::Element createApplication(int pid) override { return inner_.createApplication(pid); }
  void setMessagingTimeout(const claude::Element& e, double s) override {
    inner_.setMessagingTimeout(e, s);
  }
  std::optional<claude::AttributeValue> copyAttributeValue(const claude::Element& e,
                                                           std::string_view a) override {
    return inner_.copyAttributeValue(e, a);
  }
  int setAttributeValue(const claude::Element& e, std::string_view a, std::string_view v) override {
    return inner_.setAttributeValue(e, a, v);
  }
  int performAction(const claude::Element& e, std::string_view a) override {
    return inner_.performAction(e, a);
  }
  claude::Element systemWide() override { return inner_.systemWide(); }

 private:
  claude::Accessibility& inner_;
};

struct Seen {
  claude::Element element;
  std::string role, title, description, value, url;
  std::vector<Seen> children;

  std::string label() const { return title.empty() ? description : title; }
  // Depth first, a node before its children, so the first match in reading order wins. The pointer
  // leads into this tree and dangles once the tree is destroyed or assigned anew.
  const Seen* find(const std::function<bool(const Seen&)>& match) const {
    if (match(*this)) return this;
    for (const auto& c : children)
      if (const Seen* hit = c.find(match)) return hit;
    return nullptr;
  }
  std::size_t size() const {
    std::size_t n = 1;
    for (const auto& c : children) n += c.size();
    return n;
  }
  // The element handle is left out, so trees from separate reads are equal when they show the same
  // texts. The order of children counts.
  bool operator==(const Seen& o) const {
    return role == o.role && title == o.title && description == o.description && value == o.value &&
           url == o.url && children == o.children;
  }
};

// An absent attribute and one of another type both read as empty text, so a comparison cannot tell
// them apart from an empty string.
inline std::string textOf(const std::optional<claude::AttributeValue>& v) {
  if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
  if (v && std::holds_alternative<claude::Url>(*v)) return std::get<claude::Url>(*v).absolute;
  return {};
}

inline Seen readSeen(claude::Accessibility& ax, const claude::Element& e, int depth = 0) {
  Seen s;
  s.element = e;
  s.title = textOf(ax.copyAttributeValue(e, "AXTitle"));
  s.description = textOf(ax.copyAttributeValue(e, "AXDescription"));
  s.value = textOf(ax.copyAttributeValue(e, "AXValue"));
  s.url = textOf(ax.copyAttributeValue(e, "AXURL"));
  s.role = textOf(ax.copyAttributeValue(e, "AXRole"));
  // Bounds the recursion: with the root at 0, a node at depth 60 is still recorded, but its
  // children are not asked for.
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

inline Seen snapshot(claude::Accessibility& ax, const claude::Element& root) {
  ax.beginSnapshot(root);
  Seen s = readSeen(ax, root);
  ax.endSnapshot();
  return s;
}

inline std::string dump(const Seen& s, int depth = 0) {
  std::string out(depth * 2, ' ');
  out += s.role + " [" + s.title + "|" + s.description + "] value=" + s.value +
         (s.url.empty() ? "" : " url=" + s.url) + "\n";
  for (const auto& c : s.children) out += dump(c, depth + 1);
  return out;
}

}  // namespace perivane::testing
