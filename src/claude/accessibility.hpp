#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace perivane::claude {

// An opaque, reference-counted handle to a live accessibility element. Only the backend that
// made it looks inside; the Claude logic just hands it back.
class ElementToken {
 public:
  virtual ~ElementToken() = default;
};
using Element = std::shared_ptr<const ElementToken>;

struct Url {
  std::string absolute;
  bool operator==(const Url&) const = default;
};

// An attribute value of whatever kind the platform reported.
using AttributeValue = std::variant<std::string, Url, std::vector<Element>, double, bool>;

inline constexpr int kAXSuccess = 0;
inline constexpr const char* kClaudeBundleIdentifier = "com.anthropic.claudefordesktop";

// The platform's accessibility operations, and nothing more. One implementation simulates
// Claude's window in memory; another drives the Linux accessibility bus.
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether this program may read and drive other applications.
  virtual bool isProcessTrusted() = 0;
  // Asks the platform to let the user grant that; the answer is not awaited.
  virtual void requestTrust() = 0;
  // Process identifiers of the running applications with this identifier, platform order.
  virtual std::vector<int> runningApplications(std::string_view bundleIdentifier) = 0;
  virtual Element createApplication(int processIdentifier) = 0;
  // Bounds every later request on the element's application; the result is ignored.
  virtual void setMessagingTimeout(const Element& element, double seconds) = 0;
  // Nothing when the platform reports an error or no value (a time-out included).
  virtual std::optional<AttributeValue> copyAttributeValue(const Element& element,
                                                           std::string_view attribute) = 0;
  // kAXSuccess or the platform's error code.
  virtual int setAttributeValue(const Element& element, std::string_view attribute,
                                std::string_view value) = 0;
  virtual int performAction(const Element& element, std::string_view action) = 0;
  // A placeholder element for hand-built nodes; never queried.
  virtual Element systemWide() = 0;

  // Hints around one snapshot of the tree under `root`: a backend may fetch the tree in bulk
  // and answer the reads in between from that copy. Reads must behave the same either way.
  virtual void beginSnapshot(const Element& root) { (void)root; }
  virtual void endSnapshot() {}
};

}  // namespace perivane::claude
