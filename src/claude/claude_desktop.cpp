#include "claude/claude_desktop.hpp"

#include "core/guard_error.hpp"

namespace perivane::claude {
namespace {

constexpr int kNodeBudget = 7000;
constexpr int kDeepestReadLevel = 41;
constexpr size_t kChildrenPerElement = 800;
constexpr double kMessagingTimeout = 0.4;
constexpr std::string_view kPrunedLabel = "Session details";

// Ends the backend's snapshot hint however the snapshot ends.
class SnapshotHint {
 public:
  SnapshotHint(Accessibility& accessibility, const Element& root) : accessibility_(accessibility) {
    accessibility_.beginSnapshot(root);
  }
  ~SnapshotHint() { accessibility_.endSnapshot(); }
  SnapshotHint(const SnapshotHint&) = delete;
  SnapshotHint& operator=(const SnapshotHint&) = delete;

 private:
  Accessibility& accessibility_;
};

std::string textOf(const std::optional<AttributeValue>& value) {
  if (value) {
    if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  }
  return {};
}

}  // namespace

ClaudeDesktop::ClaudeDesktop(Accessibility& accessibility, Clock& clock)
    : accessibility_(accessibility), clock_(clock) {
  if (!accessibility_.isProcessTrusted()) {
    throw GuardError("Claude 연결: Perivane의 손쉬운 사용 권한이 필요합니다");
  }
  const std::vector<int> running = accessibility_.runningApplications(kClaudeBundleIdentifier);
  if (running.empty()) throw GuardError("Claude 데스크톱을 실행해주세요");
  app_ = accessibility_.createApplication(running.front());
  accessibility_.setMessagingTimeout(app_, kMessagingTimeout);
}

bool ClaudeDesktop::trusted(Accessibility& accessibility) {
  return accessibility.isProcessTrusted();
}

void ClaudeDesktop::requestPermission(Accessibility& accessibility) {
  accessibility.requestTrust();
}

std::optional<AttributeValue> ClaudeDesktop::attribute(const Element& element,
                                                       std::string_view name) {
  try {
    return accessibility_.copyAttributeValue(element, name);
  } catch (const std::exception&) {
    // An unreadable attribute is an empty field, never a failed snapshot.
    return std::nullopt;
  }
}

AXNode ClaudeDesktop::tree() {
  budget_ = kNodeBudget;
  std::optional<AXNode> root;
  {
    SnapshotHint hint(accessibility_, app_);
    root = build(app_, 0);
  }
  if (budget_ < 1) throw GuardError("Claude 화면이 너무 큽니다. 현재 Code 작업만 열어주세요");
  return std::move(*root);
}

AXNode ClaudeDesktop::build(const Element& element, int depth) {
  --budget_;
  AXNode node;
  node.element = element;
  const std::string title = textOf(attribute(element, "AXTitle"));
  const std::string description = textOf(attribute(element, "AXDescription"));
  node.value = textOf(attribute(element, "AXValue"));
  const std::optional<AttributeValue> url = attribute(element, "AXURL");
  if (url && std::holds_alternative<Url>(*url)) {
    node.url = std::get<Url>(*url).absolute;
  } else {
    node.url = textOf(attribute(element, "AXURL"));
  }
  node.role = textOf(attribute(element, "AXRole"));
  node.label = title.empty() ? description : title;
  node.details = description;

  if (depth > kDeepestReadLevel || budget_ < 1 || node.label == kPrunedLabel) return node;
  const std::optional<AttributeValue> children = attribute(element, "AXChildren");
  if (!children) return node;
  const auto* list = std::get_if<std::vector<Element>>(&*children);
  if (list == nullptr) return node;
  const size_t count = std::min(list->size(), kChildrenPerElement);
  node.children.reserve(count);
  for (size_t i = 0; i < count; ++i) node.children.push_back(build((*list)[i], depth + 1));
  return node;
}

void ClaudeDesktop::press(const AXNode& node) {
  if (accessibility_.performAction(node.element, "AXPress") != kAXSuccess) {
    throw GuardError("Claude 컨트롤을 실행하지 못했습니다: " + node.label);
  }
}

}  // namespace perivane::claude
