#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct DBusConnection;

namespace perivane::claude {

// Owns one GVariant reference.
struct VariantDeleter {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// One D-Bus method call, for batches.
struct BusCall {
  std::string destination;  // empty on a peer-to-peer link
  std::string path;
  std::string interface;
  std::string method;
  GVariant* parameters = nullptr;  // floating or owned; consumed by the call
  const char* replyType = nullptr;
};

// A private D-Bus connection whose every request is bounded by a time-out. Connecting is bounded
// too: a daemon that accepts the socket and then never answers cannot hold the caller. Spoken
// through libdbus, which the toolkit's own D-Bus support has loaded already, with the values in
// GLib's GVariant as the accessibility code reads them.
class BusLink {
 public:
  // Nothing when the address is empty, unreachable or does not finish authenticating in time.
  static std::unique_ptr<BusLink> connect(const std::string& address, bool messageBus,
                                          std::chrono::milliseconds deadline);
  ~BusLink();
  BusLink(const BusLink&) = delete;
  BusLink& operator=(const BusLink&) = delete;

  // The reply, or nothing on any error, time-out or reply of another type.
  Variant call(const std::string& destination, const std::string& path,
               const std::string& interface, const std::string& method, GVariant* parameters,
               const char* replyType, int timeoutMs);
  // Sends every call at once and waits for all replies (pipelined), each bounded by the
  // time-out; a reply that fails or does not come in time is nothing.
  std::vector<Variant> callAll(std::vector<BusCall> calls, int timeoutMs);
  // A property through org.freedesktop.DBus.Properties.Get (never GetAll), unwrapped.
  Variant property(const std::string& destination, const std::string& path,
                   const std::string& interface, const std::string& name, int timeoutMs);

  bool closed() const;
  // Whether the last `call` ended by its time-out (the peer did not answer) rather than an error.
  bool lastTimedOut() const { return lastTimedOut_; }
  // Requests sent on this link so far.
  std::uint64_t requests() const { return requests_; }

 private:
  explicit BusLink(DBusConnection* connection) : connection_(connection) {}
  DBusConnection* connection_;
  std::uint64_t requests_ = 0;
  bool lastTimedOut_ = false;
};

}  // namespace perivane::claude
