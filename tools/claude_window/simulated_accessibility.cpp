/*
 * Answers accessibility calls from an in-memory tree of nodes, taken either from a live window or
 * from a fixed tree. Callers hold tokens that carry only a node's key; each read, typing attempt
 * or action looks the key up again in an index that is rebuilt when the window's version changes.
 * A token therefore outlives changes to the view and stops resolving once its key is gone. Reads
 * and actions are recorded on the way, and configured faults replace the normal answer.
 */
#include "simulated_accessibility.hpp"

namespace perivane::claude_window {
namespace {

constexpr int kAXErrorFailure = -25200;
constexpr int kAXErrorInvalidUIElement = -25202;
constexpr int kAXErrorActionUnsupported = -25206;
constexpr int kAXErrorCannotComplete = -25204;

struct SimulatedElement final : claude::ElementToken {
  explicit SimulatedElement(std::string key) : key(std::move(key)) {}
  std::string key;
};

struct SystemWideElement final : claude::ElementToken {};

}  // namespace

SimulatedAccessibility::SimulatedAccessibility(ClaudeWindow& window)
    : window_(&window), clock_(window.clock()) {}

// window_ stays null here, which is what selects the fixed tree in the other methods.
SimulatedAccessibility::SimulatedAccessibility(ViewNode root, Clock& clock)
    : fixed_(std::move(root)), clock_(clock) {}

void SimulatedAccessibility::timeOut(std::string label, std::string attribute) {
  timeOuts_.emplace(std::move(label), std::move(attribute));
}

long SimulatedAccessibility::reads(const std::string& attribute) const {
  const auto found = readsByName_.find(attribute);
  return found == readsByName_.end() ? 0 : found->second;
}

// Configured faults, the messaging time-out, the attached process and the snapshot counters
// survive a reset.
void SimulatedAccessibility::resetCounts() {
  reads_ = 0;
  readsByName_.clear();
  elementsRead_.clear();
  actions_.clear();
}

std::vector<int> SimulatedAccessibility::runningApplications(std::string_view bundleIdentifier) {
  if (bundleIdentifier != claude::kClaudeBundleIdentifier) return {};
  return processes_;
}

claude::Element SimulatedAccessibility::createApplication(int processIdentifier) {
  attached_ = processIdentifier;
  refresh();
  const ViewNode& root = window_ ? window_->view() : fixed_;
  return handle(root);
}

// One time-out serves every element; the element passed in is ignored.
void SimulatedAccessibility::setMessagingTimeout(const claude::Element&, double seconds) {
  timeout_ = seconds;
}

void SimulatedAccessibility::refresh() {
  const ViewNode* root = &fixed_;
  if (window_) {
    const unsigned long version = window_->version();
    // seen_ starts at 0, so the test for an empty index forces the first build even if the
    // window's version is 0 too. A fixed tree is indexed just once.
    if (version == seen_ && !byKey_.empty()) return;
    seen_ = version;
    root = &window_->view();
  } else if (!byKey_.empty()) {
    return;
  }
  byKey_.clear();
  std::vector<const ViewNode*> stack{root};
  while (!stack.empty()) {
    const ViewNode* node = stack.back();
    stack.pop_back();
    // emplace keeps the first node met for a key. A parent is met before its descendants, and the
    // last sibling before the others: for children a, b the stack yields b first.
    byKey_.emplace(node->key, node);
    for (const ViewNode& child : node->children) stack.push_back(&child);
  }
}

// Entries are never removed, so the same key gives the same shared token across refreshes and
// tokens can be compared by pointer.
claude::Element SimulatedAccessibility::handle(const ViewNode& node) {
  auto [at, inserted] = handles_.try_emplace(node.key);
  if (inserted) at->second = std::make_shared<SimulatedElement>(node.key);
  return at->second;
}

std::string SimulatedAccessibility::labelOf(const ViewNode& node) {
  return node.title.empty() ? node.description : node.title;
}

const ViewNode* SimulatedAccessibility::find(const claude::Element& element) {
  const auto* token = dynamic_cast<const SimulatedElement*>(element.get());
  // A null element or the system-wide token ends here, as neither is a SimulatedElement.
  if (token == nullptr) return nullptr;
  refresh();
  const auto found = byKey_.find(token->key);
  return found == byKey_.end() ? nullptr : found->second;
}

std::optional<claude::AttributeValue> SimulatedAccessibility::copyAttributeValue(
    const claude::Element& element, std::string_view attribute) {
  // Counted before the lookup, so reads of vanished elements and reads that time out are included.
  ++reads_;
  auto counted = readsByName_.find(attribute);
  if (counted == readsByName_.end()) counted = readsByName_.emplace(attribute, 0).first;
  ++counted->second;

  const ViewNode* node = find(element);
  if (node == nullptr) return std::nullopt;  // the element has gone
  // Noted ahead of the time-out check, so an element whose role read times out still counts as
  // read.
  if (attribute == "AXRole") elementsRead_.insert(node->key);
  if (!timeOuts_.empty() && timeOuts_.contains({labelOf(*node), std::string(attribute)})) {
    // Without a call to setMessagingTimeout the wait is 6 seconds, spent on clock_.
    clock_.sleep(timeout_.value_or(6.0));  // the platform waits out the messaging time-out
    return std::nullopt;
  }
  if (attribute == "AXRole") {
    if (!node->role.empty()) return node->role;
  } else if (attribute == "AXTitle") {
    if (!node->title.empty()) return node->title;
  } else if (attribute == "AXDescription") {
    if (!node->description.empty()) return node->description;
  } else if (attribute == "AXValue") {
    // Text wins over a number when a node has both.
    if (node->value) return *node->value;
    if (node->number) return *node->number;
  } else if (attribute == "AXURL") {
    if (node->url) return claude::Url{*node->url};
    if (node->urlText) return *node->urlText;
  } else if (attribute == "AXChildren") {
    // A leaf answers with an empty list, whereas the other attributes answer nothing when empty.
    std::vector<claude::Element> children;
    children.reserve(node->children.size());
    for (const ViewNode& child : node->children) children.push_back(handle(child));
    return children;
  }
  return std::nullopt;
}

int SimulatedAccessibility::setAttributeValue(const claude::Element& element,
                                              std::string_view attribute, std::string_view value) {
  const ViewNode* node = find(element);
  if (node == nullptr) return kAXErrorInvalidUIElement;
  // Logged before the refusal check, so refused typing shows up in actions() as well.
  actions_.push_back("AXValue " + labelOf(*node));
  if (attribute != "AXValue" || refuseTyping_) return kAXErrorCannotComplete;
  if (!window_) return claude::kAXSuccess;
  return window_->setValue(node->key, std::string(value)) ? claude::kAXSuccess : kAXErrorFailure;
}

int SimulatedAccessibility::performAction(const claude::Element& element, std::string_view action) {
  const ViewNode* node = find(element);
  if (node == nullptr) return kAXErrorInvalidUIElement;
  const std::string label = labelOf(*node);
  actions_.push_back(std::string(action) + " " + label);
  if (action == "AXPress") {
    // Refusal goes by label, so it hits every control sharing that label, and it affects presses
    // only, not AXCancel.
    if (refusedPresses_.contains(label)) return kAXErrorCannotComplete;
    if (!window_) return claude::kAXSuccess;
    return window_->press(node->key) ? claude::kAXSuccess : kAXErrorActionUnsupported;
  }
  if (action == "AXCancel") {
    if (!window_) return claude::kAXSuccess;
    return window_->cancel(node->key) ? claude::kAXSuccess : kAXErrorActionUnsupported;
  }
  return kAXErrorActionUnsupported;
}

claude::Element SimulatedAccessibility::systemWide() {
  // Every call, from any instance, returns this same token; find() does not resolve it, so reading
  // it gives nothing and acting on it gives kAXErrorInvalidUIElement.
  static const claude::Element placeholder = std::make_shared<SystemWideElement>();
  return placeholder;
}

void SimulatedAccessibility::beginSnapshot(const claude::Element&) {
  ++begun_;
}
void SimulatedAccessibility::endSnapshot() {
  ++ended_;
}

}  // namespace perivane::claude_window
