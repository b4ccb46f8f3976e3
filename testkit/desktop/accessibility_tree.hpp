#pragma once

// A plain reader of the accessibility interface for the backend's tests and benchmarks: the tree as
// the backend answers it, in the order the Claude logic reads attributes.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "claude/accessibility.hpp"

namespace perivane::testing {

// Hides the bulk hint, so that the same backend answers a snapshot by walking.
class WalkOnly final : public claude::Accessibility {
 public:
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
  bool operator==(const Seen& o) const {
    return role == o.role && title == o.title && description == o.description && value == o.value &&
           url == o.url && children == o.children;
  }
};

std::string textOf(const std::optional<claude::AttributeValue>& v);
// The tree below `e` as the backend answers it, attribute by attribute.
Seen readSeen(claude::Accessibility& ax, const claude::Element& e, int depth = 0);
// The same within one snapshot of the backend.
Seen snapshot(claude::Accessibility& ax, const claude::Element& root);
// The tree as indented text, for a failure's message.
std::string dump(const Seen& s, int depth = 0);

}  // namespace perivane::testing
