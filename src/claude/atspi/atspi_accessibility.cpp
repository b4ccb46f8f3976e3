#include "claude/atspi/atspi_accessibility.hpp"

#include <atspi/atspi-constants.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "claude/atspi/ax_role.hpp"

namespace perivane::claude {

namespace {

constexpr int kDefaultTimeoutMs = 400;
constexpr auto kConnectDeadline = std::chrono::milliseconds(400);
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

// Platform error codes, as the Claude logic expects them (anything but 0 is a failure).
constexpr int kErrorFailure = -25200;
constexpr int kErrorInvalidElement = -25202;
constexpr int kErrorAttributeUnsupported = -25205;
constexpr int kErrorActionUnsupported = -25206;

constexpr unsigned kKeysymEscape = 0xff1b;
constexpr unsigned kKeysymBackSpace = 0xff08;

// How long typed text may take to show in the field before setting the value counts as failed.
constexpr auto kTypingDeadline = std::chrono::milliseconds(2000);
// How long one character typed outside the keyboard map may take to show.
constexpr auto kCharacterDeadline = std::chrono::milliseconds(300);
constexpr int kCharacterAttempts = 4;
// How long a press or cancel may take to show in the application's tree.
constexpr auto kSettleDeadline = std::chrono::milliseconds(400);

// Action names that mean "press", most specific first. Chromium offers press, click, open, jump,
// activate and doDefault, select on menu items and check on radio items; Qt offers Press.
constexpr const char* kPressActions[] = {"press",  "click", "activate", "jump",   "open",
                                         "select", "check", "uncheck",  "toggle", "dodefault"};

struct AtspiElement final : ElementToken {
  AtspiElement(std::string b, std::string p) : bus(std::move(b)), path(std::move(p)) {}
  std::string bus;
  std::string path;
};

const AtspiElement* unwrap(const Element& element) {
  return dynamic_cast<const AtspiElement*>(element.get());
}

// The text without U+FFFC, the placeholder Chromium puts where an embedded child sits.
std::string withoutPlaceholders(std::string text) {
  static const std::string placeholder = "\xEF\xBF\xBC";
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at)) {
    text.erase(at, placeholder.size());
  }
  return text;
}

bool stateHas(GVariant* states, unsigned state) {
  // A state set is two 32-bit words.
  if (!states || !g_variant_is_of_type(states, G_VARIANT_TYPE("au"))) return false;
  const std::size_t word = state / 32;
  if (word >= g_variant_n_children(states)) return false;
  guint32 bits = 0;
  g_variant_get_child(states, word, "u", &bits);
  return (bits >> (state % 32)) & 1u;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// One application on the bus and how to reach it.
struct AtspiAccessibility::Target {
  std::string busName;
  int timeoutMs = kDefaultTimeoutMs;
  std::unique_ptr<BusLink> peer;  // the application's own peer-to-peer link, when it offers one
  bool peerTried = false;
};

struct AtspiAccessibility::Node {
  std::uint32_t role = 0;
  bool multiLine = false;
  std::string name;
  std::string description;
  int childCount = 0;
  std::vector<std::pair<int, std::string>> indexedChildren;
  bool childrenComplete = false;
  std::optional<AttributeValue> value;
  std::optional<std::string> url;
};

struct AtspiAccessibility::Bulk {
  std::string busName;
  std::string rootPath;
  bool dead = false;  // the target did not answer: every read of this snapshot is empty
  std::unordered_map<std::string, Node> nodes;
  std::vector<std::string> rootChildren;
};

AtspiAccessibility::AtspiAccessibility() = default;
AtspiAccessibility::~AtspiAccessibility() = default;

BusLink* AtspiAccessibility::session() {
  if (session_ && !session_->closed()) return session_.get();
  session_.reset();
  // Only an explicit session bus counts: never autolaunch one.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;
  session_ = BusLink::connect(address, true, kConnectDeadline);
  return session_.get();
}

BusLink* AtspiAccessibility::accessibilityBus() {
  if (a11y_ && !a11y_->closed()) return a11y_.get();
  a11y_.reset();
  targets_.clear();
  BusLink* bus = session();
  if (!bus) return nullptr;
  Variant reply = bus->call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                            "(s)", kDefaultTimeoutMs);
  if (!reply) return nullptr;
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  a11y_ = BusLink::connect(address ? address : "", true, kConnectDeadline);
  return a11y_.get();
}

std::uint64_t AtspiAccessibility::requestCount() const {
  std::uint64_t total = 0;
  if (session_) total += session_->requests();
  if (a11y_) total += a11y_->requests();
  for (const auto& [name, target] : targets_) {
    if (target->peer) total += target->peer->requests();
  }
  return total;
}

bool AtspiAccessibility::isProcessTrusted() {
  BusLink* bus = session();
  if (!bus) return false;
  Variant enabled = bus->property("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled",
                                  kDefaultTimeoutMs);
  if (!enabled || !g_variant_is_of_type(enabled.get(), G_VARIANT_TYPE_BOOLEAN) ||
      !g_variant_get_boolean(enabled.get())) {
    return false;
  }
  BusLink* a11y = accessibilityBus();
  if (!a11y) return false;
  Variant count =
      a11y->property(kRegistry, kRootPath, kAccessible, "ChildCount", kDefaultTimeoutMs);
  return count != nullptr;
}

void AtspiAccessibility::requestTrust() {
  BusLink* bus = session();
  if (!bus) return;
  bus->call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
            nullptr, kDefaultTimeoutMs);
}

namespace {

// The registry's list of applications: (bus name, path) pairs in the registry's order.
std::vector<std::pair<std::string, std::string>> applicationsOn(BusLink& a11y) {
  std::vector<std::pair<std::string, std::string>> apps;
  Variant reply = a11y.call(kRegistry, kRootPath, kAccessible, "GetChildren", nullptr, "(a(so))",
                            kDefaultTimeoutMs);
  if (!reply) return apps;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(a(so))", &iter);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_loop(iter, "(&s&o)", &name, &path)) apps.emplace_back(name, path);
  g_variant_iter_free(iter);
  return apps;
}

std::optional<int> processOf(BusLink& a11y, const std::string& busName) {
  Variant reply = a11y.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", g_variant_new("(s)", busName.c_str()),
                            "(u)", kDefaultTimeoutMs);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return pid > 0 ? std::optional<int>(static_cast<int>(pid)) : std::nullopt;
}

std::string textOf(const Variant& v) {
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)) return {};
  return g_variant_get_string(v.get(), nullptr);
}

// Whether the browser process shows a local page as an application window (--app=file://...).
bool launchedAsLocalApp(int pid) {
  // Chromium rewrites its command line into one space-separated title, so search the whole text.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(all.begin(), all.end(), '\0', ' ');
  return (" " + all).find(" --app=file://") != std::string::npos;
}

// Whether one of the application's top-level windows is titled exactly "Claude".
bool hasWindowNamedClaude(BusLink& a11y, const std::string& busName, const std::string& path) {
  Variant reply =
      a11y.call(busName, path, kAccessible, "GetChildren", nullptr, "(a(so))", kDefaultTimeoutMs);
  if (!reply) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(a(so))", &iter);
  const gchar* name = nullptr;
  const gchar* child = nullptr;
  bool found = false;
  int looked = 0;
  while (!found && looked++ < 8 && g_variant_iter_loop(iter, "(&s&o)", &name, &child)) {
    found =
        textOf(a11y.property(busName, child, kAccessible, "Name", kDefaultTimeoutMs)) == "Claude";
  }
  g_variant_iter_free(iter);
  return found;
}

}  // namespace

std::vector<int> AtspiAccessibility::runningApplications(std::string_view bundleIdentifier) {
  std::vector<int> found;
  if (bundleIdentifier != kClaudeBundleIdentifier) return found;
  BusLink* a11y = accessibilityBus();
  if (!a11y) return found;
  for (const auto& [busName, path] : applicationsOn(*a11y)) {
    const std::optional<int> pid = processOf(*a11y, busName);
    if (!pid) continue;
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(*pid)).c_str(), &info) != 0 || info.st_uid != ::getuid())
      continue;
    const std::string toolkit = textOf(a11y->property(busName, path, "org.a11y.atspi.Application",
                                                      "ToolkitName", kDefaultTimeoutMs));
    if (toolkit != "Chromium") continue;
    const std::string appName =
        textOf(a11y->property(busName, path, kAccessible, "Name", kDefaultTimeoutMs));
    bool named = appName == "Claude";
    if (!named) named = launchedAsLocalApp(*pid);
    if (named) named = hasWindowNamedClaude(*a11y, busName, path);
    if (named && std::find(found.begin(), found.end(), *pid) == found.end()) {
      found.push_back(*pid);
    }
  }
  return found;
}

Element AtspiAccessibility::createApplication(int processIdentifier) {
  if (BusLink* a11y = accessibilityBus()) {
    for (const auto& [busName, path] : applicationsOn(*a11y)) {
      if (processOf(*a11y, busName) == processIdentifier) {
        return std::make_shared<AtspiElement>(busName, path);
      }
    }
  }
  // No such application: an element whose every read is empty.
  return std::make_shared<AtspiElement>("", kRootPath);
}

std::shared_ptr<AtspiAccessibility::Target> AtspiAccessibility::targetFor(
    const std::string& busName) {
  if (busName.empty()) return nullptr;
  auto& slot = targets_[busName];
  if (!slot) {
    slot = std::make_shared<Target>();
    slot->busName = busName;
  }
  return slot;
}

void AtspiAccessibility::setMessagingTimeout(const Element& element, double seconds) {
  const AtspiElement* e = unwrap(element);
  if (!e || !accessibilityBus()) return;
  if (auto target = targetFor(e->bus)) {
    const double ms = seconds * 1000.0;
    target->timeoutMs = ms >= 1.0 && ms <= 60000.0 ? static_cast<int>(ms) : kDefaultTimeoutMs;
  }
}

BusLink* AtspiAccessibility::linkFor(Target& target, std::string& destination) {
  BusLink* a11y = accessibilityBus();
  if (!a11y) return nullptr;
  if (!target.peerTried) {
    // Chromium serves its own peer-to-peer link; it is faster, and the bulk read lives only there.
    target.peerTried = true;
    Variant reply = a11y->call(target.busName, kRootPath, "org.a11y.atspi.Application",
                               "GetApplicationBusAddress", nullptr, "(s)", target.timeoutMs);
    if (reply) {
      const gchar* address = nullptr;
      g_variant_get(reply.get(), "(&s)", &address);
      target.peer = BusLink::connect(address ? address : "", false,
                                     std::chrono::milliseconds(target.timeoutMs));
    }
  }
  if (target.peer && !target.peer->closed()) {
    destination.clear();
    return target.peer.get();
  }
  destination = target.busName;
  return a11y;
}

std::optional<std::uint32_t> AtspiAccessibility::readRole(Target& target, const std::string& path,
                                                          bool* multiLine) {
  std::string destination;
  BusLink* link = linkFor(target, destination);
  if (!link) return std::nullopt;
  Variant reply =
      link->call(destination, path, kAccessible, "GetRole", nullptr, "(u)", target.timeoutMs);
  if (!reply) return std::nullopt;
  guint32 role = 0;
  g_variant_get(reply.get(), "(u)", &role);
  if (multiLine) {
    *multiLine = false;
    if (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT) {
      Variant states =
          link->call(destination, path, kAccessible, "GetState", nullptr, "(au)", target.timeoutMs);
      if (states) {
        Variant words(g_variant_get_child_value(states.get(), 0));
        *multiLine = stateHas(words.get(), ATSPI_STATE_MULTI_LINE);
      }
    }
  }
  return role;
}

std::optional<std::string> AtspiAccessibility::readText(Target& target, const std::string& path) {
  std::string destination;
  BusLink* link = linkFor(target, destination);
  if (!link) return std::nullopt;
  Variant reply = link->call(destination, path, "org.a11y.atspi.Text", "GetText",
                             g_variant_new("(ii)", 0, -1), "(s)", target.timeoutMs);
  if (!reply) return std::nullopt;
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return withoutPlaceholders(text ? text : "");
}

std::optional<double> AtspiAccessibility::readNumber(Target& target, const std::string& path) {
  std::string destination;
  BusLink* link = linkFor(target, destination);
  if (!link) return std::nullopt;
  Variant v =
      link->property(destination, path, "org.a11y.atspi.Value", "CurrentValue", target.timeoutMs);
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_DOUBLE)) return std::nullopt;
  return g_variant_get_double(v.get());
}

std::optional<std::string> AtspiAccessibility::readUrl(Target& target, const std::string& path,
                                                       UrlSource source) {
  std::string destination;
  BusLink* link = linkFor(target, destination);
  if (!link || source == UrlSource::none) return std::nullopt;
  Variant reply =
      source == UrlSource::document
          ? link->call(destination, path, "org.a11y.atspi.Document", "GetAttributeValue",
                       g_variant_new("(s)", "URI"), "(s)", target.timeoutMs)
          : link->call(destination, path, "org.a11y.atspi.Hyperlink", "GetURI",
                       g_variant_new("(i)", 0), "(s)", target.timeoutMs);
  if (!reply) return std::nullopt;
  const gchar* url = nullptr;
  g_variant_get(reply.get(), "(&s)", &url);
  if (!url || !*url) return std::nullopt;
  return std::string(url);
}

std::optional<AttributeValue> AtspiAccessibility::readFetched(Target& target,
                                                              const std::string& path,
                                                              std::uint32_t role,
                                                              std::string_view attribute) {
  if (attribute == "AXValue") {
    switch (valueSource(role)) {
      case ValueSource::text:
        if (auto text = readText(target, path)) return AttributeValue(*text);
        return std::nullopt;
      case ValueSource::number:
        if (auto number = readNumber(target, path)) return AttributeValue(*number);
        return std::nullopt;
      case ValueSource::name:
        return readLive(target, path, "AXTitle");
      case ValueSource::none:
        return std::nullopt;
    }
  }
  if (attribute == "AXURL") {
    if (auto url = readUrl(target, path, urlSource(role))) return AttributeValue(Url{*url});
  }
  return std::nullopt;
}

std::optional<AttributeValue> AtspiAccessibility::readLive(Target& target, const std::string& path,
                                                           std::string_view attribute) {
  std::string destination;
  BusLink* link = linkFor(target, destination);
  if (!link) return std::nullopt;
  if (attribute == "AXTitle" || attribute == "AXDescription") {
    Variant v = link->property(destination, path, kAccessible,
                               attribute == "AXTitle" ? "Name" : "Description", target.timeoutMs);
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
    return AttributeValue(std::string(g_variant_get_string(v.get(), nullptr)));
  }
  if (attribute == "AXRole") {
    bool multiLine = false;
    const auto role = readRole(target, path, &multiLine);
    if (!role) return std::nullopt;
    return AttributeValue(axRoleName(*role, multiLine));
  }
  if (attribute == "AXValue" || attribute == "AXURL") {
    const auto role = readRole(target, path, nullptr);
    if (!role) return std::nullopt;
    return readFetched(target, path, *role, attribute);
  }
  if (attribute == "AXChildren") {
    Variant reply = link->call(destination, path, kAccessible, "GetChildren", nullptr, "(a(so))",
                               target.timeoutMs);
    if (!reply) return std::nullopt;
    std::vector<Element> children;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    const gchar* name = nullptr;
    const gchar* child = nullptr;
    while (g_variant_iter_loop(iter, "(&s&o)", &name, &child)) {
      // A peer-to-peer link may report its own names; the element belongs to this application.
      children.push_back(std::make_shared<AtspiElement>(target.busName, child));
    }
    g_variant_iter_free(iter);
    return AttributeValue(std::move(children));
  }
  return std::nullopt;
}

std::optional<AttributeValue> AtspiAccessibility::copyAttributeValue(const Element& element,
                                                                     std::string_view attribute) {
  const AtspiElement* e = unwrap(element);
  if (!e) return std::nullopt;
  auto target = targetFor(e->bus);
  if (!target) return std::nullopt;
  if (bulk_ && bulk_->busName == e->bus) {
    if (bulk_->dead) return std::nullopt;
    auto found = bulk_->nodes.find(e->path);
    if (found != bulk_->nodes.end()) {
      const Node& node = found->second;
      if (attribute == "AXRole") return AttributeValue(axRoleName(node.role, node.multiLine));
      if (attribute == "AXTitle") return AttributeValue(node.name);
      if (attribute == "AXDescription") return AttributeValue(node.description);
      if (attribute == "AXValue") return node.value;
      if (attribute == "AXURL") {
        if (node.url) return AttributeValue(Url{*node.url});
        return std::nullopt;
      }
      if (attribute == "AXChildren" && node.childrenComplete) {
        std::vector<Element> children;
        children.reserve(node.indexedChildren.size());
        for (const auto& [index, path] : node.indexedChildren) {
          children.push_back(std::make_shared<AtspiElement>(e->bus, path));
        }
        return AttributeValue(std::move(children));
      }
    } else if (e->path == bulk_->rootPath && attribute == "AXChildren") {
      std::vector<Element> children;
      for (const auto& path : bulk_->rootChildren) {
        children.push_back(std::make_shared<AtspiElement>(e->bus, path));
      }
      return AttributeValue(std::move(children));
    }
  }
  return readLive(*target, e->path, attribute);
}

void AtspiAccessibility::beginSnapshot(const Element& root) {
  bulk_.reset();
  const AtspiElement* e = unwrap(root);
  if (!e) return;
  auto target = targetFor(e->bus);
  if (!target) return;
  // An application link that could not be made (or closed) is tried again once per snapshot.
  if (!target->peer || target->peer->closed()) target->peerTried = false;
  std::string destination;
  BusLink* link = linkFor(*target, destination);
  if (!link) return;
  if (!destination.empty()) {
    // Without the application's own link there is no bulk read; the snapshot walks.
    return;
  }
  Variant reply = link->call("", "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems",
                             nullptr, "(a((so)(so)(so)iiassusau))", target->timeoutMs);
  auto bulk = std::make_unique<Bulk>();
  bulk->busName = e->bus;
  bulk->rootPath = e->path;
  if (!reply) {
    if (link->lastTimedOut()) {
      // A hung target: answer this snapshot with empty reads instead of timing out per read.
      bulk->dead = true;
      bulk_ = std::move(bulk);
    }
    return;
  }
  Variant items(g_variant_get_child_value(reply.get(), 0));
  const std::size_t count = g_variant_n_children(items.get());
  bulk->nodes.reserve(count);
  std::unordered_map<std::string, std::vector<std::pair<int, std::string>>> byParent;
  for (std::size_t i = 0; i < count; ++i) {
    Variant item(g_variant_get_child_value(items.get(), i));
    const gchar *objName, *objPath, *appName, *appPath, *parentName, *parentPath;
    gint32 index = 0, childCount = 0;
    GVariantIter* interfaces = nullptr;
    const gchar *name, *description;
    guint32 role = 0;
    GVariant* states = nullptr;
    g_variant_get(item.get(), "((&s&o)(&s&o)(&s&o)iias&su&s@au)", &objName, &objPath, &appName,
                  &appPath, &parentName, &parentPath, &index, &childCount, &interfaces, &name,
                  &role, &description, &states);
    g_variant_iter_free(interfaces);
    Node node;
    node.role = role;
    node.name = name;
    node.description = description;
    node.childCount = childCount;
    node.multiLine = stateHas(states, ATSPI_STATE_MULTI_LINE);
    g_variant_unref(states);
    byParent[parentPath].emplace_back(index, objPath);
    bulk->nodes.insert_or_assign(objPath, std::move(node));
  }
  for (auto& [parent, children] : byParent) {
    std::stable_sort(children.begin(), children.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (parent == bulk->rootPath) {
      for (const auto& [index, path] : children) bulk->rootChildren.push_back(path);
    }
    auto found = bulk->nodes.find(parent);
    if (found == bulk->nodes.end()) continue;
    Node& node = found->second;
    // A node whose reported children do not line up with its child count changed while it was
    // read (or the copy is partial): its children are then read live.
    bool complete = static_cast<int>(children.size()) == node.childCount;
    for (std::size_t i = 0; complete && i < children.size(); ++i) {
      complete = children[i].first == static_cast<int>(i);
    }
    node.childrenComplete = complete;
    node.indexedChildren = std::move(children);
  }
  for (auto& [path, node] : bulk->nodes) {
    if (node.childCount == 0) node.childrenComplete = true;
  }
  // Fetch text, numbers and addresses, only for the roles that carry them, all at once.
  std::vector<BusCall> calls;
  std::vector<std::pair<Node*, int>> owners;  // 0 text, 1 number, 2 url
  for (auto& [path, node] : bulk->nodes) {
    switch (valueSource(node.role)) {
      case ValueSource::text:
        calls.push_back(
            {"", path, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)"});
        owners.emplace_back(&node, 0);
        break;
      case ValueSource::number:
        calls.push_back({"", path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.a11y.atspi.Value", "CurrentValue"), "(v)"});
        owners.emplace_back(&node, 1);
        break;
      case ValueSource::name:
        node.value = AttributeValue(node.name);
        break;
      case ValueSource::none:
        break;
    }
    switch (urlSource(node.role)) {
      case UrlSource::document:
        calls.push_back({"", path, "org.a11y.atspi.Document", "GetAttributeValue",
                         g_variant_new("(s)", "URI"), "(s)"});
        owners.emplace_back(&node, 2);
        break;
      case UrlSource::hyperlink:
        calls.push_back(
            {"", path, "org.a11y.atspi.Hyperlink", "GetURI", g_variant_new("(i)", 0), "(s)"});
        owners.emplace_back(&node, 2);
        break;
      case UrlSource::none:
        break;
    }
  }
  std::vector<Variant> replies = link->callAll(std::move(calls), target->timeoutMs);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (!replies[i]) continue;
    Node& node = *owners[i].first;
    if (owners[i].second == 0) {
      const gchar* text = nullptr;
      g_variant_get(replies[i].get(), "(&s)", &text);
      node.value = AttributeValue(withoutPlaceholders(text ? text : ""));
    } else if (owners[i].second == 1) {
      GVariant* inner = nullptr;
      g_variant_get(replies[i].get(), "(v)", &inner);
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_DOUBLE)) {
        node.value = AttributeValue(g_variant_get_double(inner));
      }
      g_variant_unref(inner);
    } else {
      const gchar* url = nullptr;
      g_variant_get(replies[i].get(), "(&s)", &url);
      if (url && *url) node.url = std::string(url);
    }
  }
  bulk_ = std::move(bulk);
}

void AtspiAccessibility::endSnapshot() {
  bulk_.reset();
}

std::optional<std::size_t> AtspiAccessibility::treeHash(Target& target) {
  std::string destination;
  BusLink* link = linkFor(target, destination);
  if (!link || !destination.empty()) return std::nullopt;
  Variant reply = link->call("", "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems",
                             nullptr, "(a((so)(so)(so)iiassusau))", target.timeoutMs);
  if (!reply) return std::nullopt;
  const auto* data = static_cast<const char*>(g_variant_get_data(reply.get()));
  return std::hash<std::string_view>{}(std::string_view(data, g_variant_get_size(reply.get())));
}

void AtspiAccessibility::settle(Target& target, std::optional<std::size_t> before) {
  // Chromium performs an action and reports its effect on the tree a moment later; the caller
  // reads the window right after acting, so wait (bounded) until the tree changed and then
  // stopped changing.
  if (!before) return;
  const auto deadline = std::chrono::steady_clock::now() + kSettleDeadline;
  std::optional<std::size_t> last = before;
  bool changed = false;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    const std::optional<std::size_t> now = treeHash(target);
    if (!now) return;
    if (changed && now == last) return;
    if (now != before) changed = true;
    last = now;
  }
}

bool AtspiAccessibility::pressKey(unsigned keysym, const std::string& text) {
  BusLink* a11y = accessibilityBus();
  if (!a11y) return false;
  const bool isString = !text.empty();
  Variant reply =
      a11y->call(kRegistry, "/org/a11y/atspi/registry/deviceeventcontroller",
                 "org.a11y.atspi.DeviceEventController", "GenerateKeyboardEvent",
                 g_variant_new("(isu)", static_cast<gint32>(isString ? 0 : keysym), text.c_str(),
                               static_cast<guint32>(isString ? ATSPI_KEY_STRING : ATSPI_KEY_SYM)),
                 nullptr, kDefaultTimeoutMs);
  return reply != nullptr;
}

bool AtspiAccessibility::typeInto(Target& target, const std::string& path,
                                  const std::string& text) {
  std::string destination;
  BusLink* link = linkFor(target, destination);
  if (!link) return false;
  Variant focused = link->call(destination, path, "org.a11y.atspi.Component", "GrabFocus", nullptr,
                               "(b)", target.timeoutMs);
  if (!focused) return false;
  // Select what is there, so that typing (or one Backspace) replaces it.
  Variant count =
      link->property(destination, path, "org.a11y.atspi.Text", "CharacterCount", target.timeoutMs);
  const gint32 characters = count && g_variant_is_of_type(count.get(), G_VARIANT_TYPE_INT32)
                                ? g_variant_get_int32(count.get())
                                : 0;
  if (characters > 0) {
    Variant selected =
        link->call(destination, path, "org.a11y.atspi.Text", "SetSelection",
                   g_variant_new("(iii)", 0, 0, characters), "(b)", target.timeoutMs);
    gboolean ok = FALSE;
    if (selected) g_variant_get(selected.get(), "(b)", &ok);
    if (!ok) {
      link->call(destination, path, "org.a11y.atspi.Text", "AddSelection",
                 g_variant_new("(ii)", 0, characters), "(b)", target.timeoutMs);
    }
  }
  if (text.empty()) {
    if (characters > 0 && !pressKey(kKeysymBackSpace, "")) return false;
    return waitForText(target, path, text, kTypingDeadline);
  }
  // Characters outside the keyboard map are typed through one spare key code that the registry
  // remaps per character; the display server applies key events later, so a second such
  // character sent before the first arrived would turn both into the second. Send plain ASCII in
  // runs and every other character alone, waiting until it shows.
  std::string typed;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    const auto plain = [&](std::size_t i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      return c >= 0x20 && c < 0x7f;
    };
    if (plain(at)) {
      while (end < text.size() && plain(end)) ++end;
    } else {
      end = at + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    const std::string piece = text.substr(at, end - at);
    if (plain(at)) {
      if (!pressKey(0, piece)) return false;
      typed += piece;
      at = end;
      continue;
    }
    // The application may still translate the key with the previous mapping and show the last
    // such character again: take it back and send it once more.
    bool shown = false;
    for (int attempt = 0; attempt < kCharacterAttempts && !shown; ++attempt) {
      if (!pressKey(0, piece)) return false;
      shown = waitForText(target, path, typed + piece, kCharacterDeadline);
      if (!shown) {
        const std::optional<std::string> now = readText(target, path);
        if (!now || now->compare(0, typed.size(), typed) != 0) return false;
        for (std::size_t i = typed.size(); i < now->size(); ++i) {
          if ((static_cast<unsigned char>((*now)[i]) & 0xC0) != 0x80 &&
              !pressKey(kKeysymBackSpace, "")) {
            return false;
          }
        }
        if (!waitForText(target, path, typed, kCharacterDeadline)) return false;
      }
    }
    if (!shown) return false;
    typed += piece;
    at = end;
  }
  return waitForText(target, path, text, kTypingDeadline);
}

bool AtspiAccessibility::waitForText(Target& target, const std::string& path,
                                     const std::string& text, std::chrono::milliseconds limit) {
  // The keys travel through the display server; wait, bounded, until the field shows the text.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (readText(target, path) == text) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int AtspiAccessibility::setAttributeValue(const Element& element, std::string_view attribute,
                                          std::string_view value) {
  const AtspiElement* e = unwrap(element);
  if (!e) return kErrorInvalidElement;
  auto target = targetFor(e->bus);
  if (!target) return kErrorInvalidElement;
  if (attribute != "AXValue") return kErrorAttributeUnsupported;
  const auto role = readRole(*target, e->path, nullptr);
  if (!role) return kErrorInvalidElement;
  if (*role != ATSPI_ROLE_ENTRY && *role != ATSPI_ROLE_TEXT && *role != ATSPI_ROLE_TERMINAL) {
    return kErrorAttributeUnsupported;
  }
  std::string destination;
  BusLink* link = linkFor(*target, destination);
  if (!link) return kErrorInvalidElement;
  const std::string text(value);
  Variant reply = link->call(destination, e->path, "org.a11y.atspi.EditableText", "SetTextContents",
                             g_variant_new("(s)", text.c_str()), "(b)", target->timeoutMs);
  if (reply) {
    gboolean ok = FALSE;
    g_variant_get(reply.get(), "(b)", &ok);
    if (ok) return kAXSuccess;
  }
  if (link->lastTimedOut()) return kErrorFailure;
  // No editable-text interface (Chromium's text areas): focus, select and type.
  return typeInto(*target, e->path, text) ? kAXSuccess : kErrorFailure;
}

int AtspiAccessibility::performAction(const Element& element, std::string_view action) {
  const AtspiElement* e = unwrap(element);
  if (!e) return kErrorInvalidElement;
  auto target = targetFor(e->bus);
  if (!target) return kErrorInvalidElement;
  std::string destination;
  BusLink* link = linkFor(*target, destination);
  if (!link) return kErrorInvalidElement;
  if (action == "AXCancel") {
    // There is no cancel action on the bus; Escape goes to the focused window, so focus the menu
    // first.
    link->call(destination, e->path, "org.a11y.atspi.Component", "GrabFocus", nullptr, "(b)",
               target->timeoutMs);
    const std::optional<std::size_t> before = treeHash(*target);
    if (!pressKey(kKeysymEscape, "")) return kErrorFailure;
    settle(*target, before);
    return kAXSuccess;
  }
  if (action != "AXPress") return kErrorActionUnsupported;
  // Names one by one: Chromium leaves the names of GetActions' list empty.
  Variant count =
      link->property(destination, e->path, "org.a11y.atspi.Action", "NActions", target->timeoutMs);
  if (!count || !g_variant_is_of_type(count.get(), G_VARIANT_TYPE_INT32)) {
    return kErrorActionUnsupported;
  }
  std::vector<std::string> names;
  const gint32 actions = std::min<gint32>(g_variant_get_int32(count.get()), 32);
  for (gint32 i = 0; i < actions; ++i) {
    Variant name = link->call(destination, e->path, "org.a11y.atspi.Action", "GetName",
                              g_variant_new("(i)", i), "(s)", target->timeoutMs);
    const gchar* text = "";
    if (name) g_variant_get(name.get(), "(&s)", &text);
    names.push_back(lower(text));
  }
  for (const char* wanted : kPressActions) {
    auto found = std::find(names.begin(), names.end(), wanted);
    if (found == names.end()) continue;
    const gint32 index = static_cast<gint32>(found - names.begin());
    const std::optional<std::size_t> before = treeHash(*target);
    Variant done = link->call(destination, e->path, "org.a11y.atspi.Action", "DoAction",
                              g_variant_new("(i)", index), "(b)", target->timeoutMs);
    gboolean ok = FALSE;
    if (done) g_variant_get(done.get(), "(b)", &ok);
    if (!ok) return kErrorFailure;
    settle(*target, before);
    return kAXSuccess;
  }
  return kErrorActionUnsupported;
}

Element AtspiAccessibility::systemWide() {
  return std::make_shared<AtspiElement>("", "/");
}

}  // namespace perivane::claude
