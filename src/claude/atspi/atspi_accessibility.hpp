#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "claude/accessibility.hpp"
#include "claude/atspi/ax_role.hpp"
#include "claude/atspi/bus_link.hpp"

namespace perivane::claude {

// Claude's accessibility operations over the Linux accessibility bus (AT-SPI), spoken directly
// in D-Bus so that every request is bounded by the messaging time-out and a missing bus is a
// plain "not trusted" rather than the abort libatspi gives.
//
// Trust: the session bus and org.a11y.Bus answer, the registry answers and
// org.a11y.Status.IsEnabled is true. Asking for it sets IsEnabled.
//
// Finding Claude Desktop: its Linux builds are an Electron application named Claude with one
// window titled "Claude". An application on the bus counts as Claude Desktop only when all hold:
//   - its process (identified by the bus daemon, which never blocks on a hung target) belongs to
//     this user;
//   - its toolkit is "Chromium" (Electron reports Chromium's toolkit);
//   - its accessible name is "Claude" (Electron names the application after the app);
//   - one of its top-level windows is titled exactly "Claude".
// A browser showing claude.ai is named after the browser and titles its windows "... -
// Chromium"; an installed web app shows a remote page; other Electron applications have other
// names. None of them matches.
//
// The stand-in of the tests and the demo (tools/claude_standin: a local page that Chromium shows
// as an application window, --app=file://...) is accepted in place of the name only when the
// environment variable PERIVANE_CLAUDE_STANDIN is exactly "1" when the backend is made (read
// once). By default no local page can pose as Claude and receive its keystrokes.
//
// An application that lets these reads run into their time-out (stopped or hung) cannot say what
// it is. It still counts as Claude Desktop when this backend recognised it by its answers before
// (same bus connection, same process), or when its process runs Claude's executable ("claude" or
// "claude-desktop") or, with the stand-in switch, the stand-in's command line. A found Claude
// that does not answer then reads as a window whose every read is empty, not as one that is not
// running.
//
// Snapshots: where the application offers a bulk read of its tree (Chromium, on its own link),
// one request answers the whole snapshot; a node the bulk read does not cover, or whose children
// changed while it was read, is read live. A bulk read that times out, or an application that
// lets the request for its link time out, makes the whole snapshot read as empty: a snapshot is
// never a mixture of a fresh copy and reads of a hung application. A single read that times out
// leaves what it would have filled empty (the field, or the children list); it never fills in a
// value of another node.
//
// Keys: Chromium offers no editable text and no cancel action, so a value is typed and a menu
// cancelled with synthesised keys, which go to whatever holds the keyboard focus of the display.
// None is sent unless, just before it, the element meant to receive it holds the focus (FOCUSED)
// and its top-level window is the active one (ACTIVE); the focus is only moved within a window
// that is already active, never taken from another application.
class AtspiAccessibility final : public Accessibility {
 public:
  AtspiAccessibility();
  ~AtspiAccessibility() override;

  bool isProcessTrusted() override;
  void requestTrust() override;
  std::vector<int> runningApplications(std::string_view bundleIdentifier) override;
  Element createApplication(int processIdentifier) override;
  void setMessagingTimeout(const Element& element, double seconds) override;
  std::optional<AttributeValue> copyAttributeValue(const Element& element,
                                                   std::string_view attribute) override;
  int setAttributeValue(const Element& element, std::string_view attribute,
                        std::string_view value) override;
  int performAction(const Element& element, std::string_view action) override;
  Element systemWide() override;
  void beginSnapshot(const Element& root) override;
  void endSnapshot() override;

  // Requests sent to the bus and to applications since construction (for measurements).
  std::uint64_t requestCount() const;

  struct Node;  // one element as the bulk read reported it
  struct Target;

 private:
  static bool standinRequested();
  BusLink* session();
  BusLink* accessibilityBus();
  std::shared_ptr<Target> targetFor(const std::string& busName);
  BusLink* linkFor(Target& target, std::string& destination);
  std::optional<std::uint32_t> readRole(Target& target, const std::string& path, bool* multiLine);
  std::optional<AttributeValue> readLive(Target& target, const std::string& path,
                                         std::string_view attribute);
  std::optional<AttributeValue> readFetched(Target& target, const std::string& path,
                                            std::uint32_t role, std::string_view attribute);
  std::optional<std::string> readText(Target& target, const std::string& path);
  std::optional<std::string> readUrl(Target& target, const std::string& path, UrlSource source);
  std::optional<double> readNumber(Target& target, const std::string& path);
  // Where synthesised keys must land: an element and its top-level window.
  struct KeyFocus {
    std::string element;
    std::string window;
  };
  std::optional<std::string> windowOf(Target& target, const std::string& path);
  // Whether the element has the state; nothing when the read failed or timed out.
  std::optional<bool> stateOf(Target& target, const std::string& path, unsigned state);
  // Whether the element holds the keyboard focus and its window is the active one.
  bool keysReach(Target& target, const KeyFocus& focus);
  // keysReach, read again until it holds or a short deadline passes.
  bool waitUntilKeysReach(Target& target, const KeyFocus& focus);
  // Gives the element the focus within its window when that window is the active one.
  std::optional<KeyFocus> focusForKeys(Target& target, const std::string& path);
  // One key or string, only while keysReach holds; the raw press is pressKey.
  bool sendKey(Target& target, const KeyFocus& focus, unsigned keysym, const std::string& text);
  bool pressKey(unsigned keysym, const std::string& text);
  // Closes the menu at `path` by Escape.
  int cancel(Target& target, const std::string& path);
  // A fingerprint of the application's whole tree (one bulk read), where it offers one.
  std::optional<std::size_t> treeHash(Target& target);
  void settle(Target& target, std::optional<std::size_t> before);
  bool typeInto(Target& target, const std::string& path, const std::string& text);
  bool waitForText(Target& target, const std::string& path, const std::string& text,
                   std::chrono::milliseconds limit);

  std::unique_ptr<BusLink> session_;
  bool sessionTried_ = false;
  std::unique_ptr<BusLink> a11y_;
  bool a11yTried_ = false;
  std::map<std::string, std::shared_ptr<Target>> targets_;
  // Whether the stand-in counts as Claude Desktop (PERIVANE_CLAUDE_STANDIN, read once).
  const bool standin_;
  // Applications recognised as Claude by their answers: bus name to process, for as long as the
  // accessibility bus connection lives (bus names are never reused on one bus).
  std::map<std::string, int> recognised_;
  struct Bulk;
  std::unique_ptr<Bulk> bulk_;
};

}  // namespace perivane::claude
