#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "claude/accessibility.hpp"
#include "claude_window.hpp"

namespace perivane::claude_window {

// The accessibility interface over a ClaudeWindow (or over a fixed tree of ViewNodes), in memory.
// It counts what is read and can play the platform's own faults: a refused action, an attribute
// that times out.
class SimulatedAccessibility final : public claude::Accessibility {
 public:
  explicit SimulatedAccessibility(ClaudeWindow& window);
  // A fixed tree; presses succeed and change nothing. `clock` pays for timed-out reads.
  SimulatedAccessibility(ViewNode root, Clock& clock);

  // The platform around the window.
  void setTrusted(bool trusted) { trusted_ = trusted; }
  void setProcesses(std::vector<int> processes) { processes_ = std::move(processes); }
  // Platform faults, by the control's AXTitle or, when that is empty, its AXDescription.
  void refusePress(std::string label) { refusedPresses_.insert(std::move(label)); }
  void refuseTyping(bool refuse) { refuseTyping_ = refuse; }
  // Reading `attribute` of that control answers nothing after the messaging time-out.
  void timeOut(std::string label, std::string attribute);

  // What was asked.
  long reads() const { return reads_; }
  long reads(const std::string& attribute) const;
  // Distinct elements whose role was read since the last reset: the nodes of the snapshots.
  size_t elementsRead() const { return elementsRead_.size(); }
  void resetCounts();
  int trustRequests() const { return trustRequests_; }
  std::optional<int> attachedProcess() const { return attached_; }
  std::optional<double> messagingTimeout() const { return timeout_; }
  int snapshotsBegun() const { return begun_; }
  int snapshotsEnded() const { return ended_; }
  std::vector<std::string> actions() const { return actions_; }  // "AXPress title" lines

  // claude::Accessibility
  bool isProcessTrusted() override { return trusted_; }
  void requestTrust() override { ++trustRequests_; }
  std::vector<int> runningApplications(std::string_view bundleIdentifier) override;
  claude::Element createApplication(int processIdentifier) override;
  void setMessagingTimeout(const claude::Element& element, double seconds) override;
  std::optional<claude::AttributeValue> copyAttributeValue(const claude::Element& element,
                                                           std::string_view attribute) override;
  int setAttributeValue(const claude::Element& element, std::string_view attribute,
                        std::string_view value) override;
  int performAction(const claude::Element& element, std::string_view action) override;
  claude::Element systemWide() override;
  void beginSnapshot(const claude::Element& root) override;
  void endSnapshot() override;

 private:
  const ViewNode* find(const claude::Element& element);
  void refresh();
  claude::Element handle(const ViewNode& node);
  static std::string labelOf(const ViewNode& node);

  ClaudeWindow* window_ = nullptr;
  ViewNode fixed_;
  Clock& clock_;
  unsigned long seen_ = 0;
  std::unordered_map<std::string, const ViewNode*> byKey_;
  std::unordered_map<std::string, claude::Element> handles_;
  bool trusted_ = true;
  std::vector<int> processes_{4242};
  std::set<std::string> refusedPresses_;
  bool refuseTyping_ = false;
  std::set<std::pair<std::string, std::string>> timeOuts_;
  long reads_ = 0;
  std::map<std::string, long, std::less<>> readsByName_;
  std::set<std::string> elementsRead_;
  int trustRequests_ = 0;
  std::optional<int> attached_;
  std::optional<double> timeout_;
  int begun_ = 0;
  int ended_ = 0;
  std::vector<std::string> actions_;
};

}  // namespace perivane::claude_window
