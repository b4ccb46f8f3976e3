#include "claude/atspi/bus_link.hpp"

#include <dbus/dbus.h>

#include <algorithm>

namespace perivane::claude {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1'000'000'000));
}

// Appends one value to a message. False for what D-Bus cannot carry (a maybe, a handle).
bool append(DBusMessageIter* iter, GVariant* value);

bool appendContainer(DBusMessageIter* iter, int type, const char* signature, GVariant* value) {
  DBusMessageIter inner;
  if (!dbus_message_iter_open_container(iter, type, signature, &inner)) return false;
  bool ok = true;
  if (type == DBUS_TYPE_VARIANT) {
    GVariant* content = g_variant_get_variant(value);
    ok = append(&inner, content);
    g_variant_unref(content);
  } else {
    for (gsize i = 0, n = g_variant_n_children(value); ok && i < n; ++i) {
      GVariant* child = g_variant_get_child_value(value, i);
      ok = append(&inner, child);
      g_variant_unref(child);
    }
  }
  if (!ok) {
    dbus_message_iter_abandon_container(iter, &inner);
    return false;
  }
  return dbus_message_iter_close_container(iter, &inner);
}

template <typename T>
bool appendBasic(DBusMessageIter* iter, int type, T value) {
  return dbus_message_iter_append_basic(iter, type, &value);
}

bool append(DBusMessageIter* iter, GVariant* value) {
  switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_BOOLEAN:
      return appendBasic<dbus_bool_t>(iter, DBUS_TYPE_BOOLEAN, g_variant_get_boolean(value));
    case G_VARIANT_CLASS_BYTE:
      return appendBasic<unsigned char>(iter, DBUS_TYPE_BYTE, g_variant_get_byte(value));
    case G_VARIANT_CLASS_INT16:
      return appendBasic<dbus_int16_t>(iter, DBUS_TYPE_INT16, g_variant_get_int16(value));
    case G_VARIANT_CLASS_UINT16:
      return appendBasic<dbus_uint16_t>(iter, DBUS_TYPE_UINT16, g_variant_get_uint16(value));
    case G_VARIANT_CLASS_INT32:
      return appendBasic<dbus_int32_t>(iter, DBUS_TYPE_INT32, g_variant_get_int32(value));
    case G_VARIANT_CLASS_UINT32:
      return appendBasic<dbus_uint32_t>(iter, DBUS_TYPE_UINT32, g_variant_get_uint32(value));
    case G_VARIANT_CLASS_INT64:
      return appendBasic<dbus_int64_t>(iter, DBUS_TYPE_INT64, g_variant_get_int64(value));
    case G_VARIANT_CLASS_UINT64:
      return appendBasic<dbus_uint64_t>(iter, DBUS_TYPE_UINT64, g_variant_get_uint64(value));
    case G_VARIANT_CLASS_DOUBLE:
      return appendBasic<double>(iter, DBUS_TYPE_DOUBLE, g_variant_get_double(value));
    case G_VARIANT_CLASS_STRING:
      return appendBasic(iter, DBUS_TYPE_STRING, g_variant_get_string(value, nullptr));
    case G_VARIANT_CLASS_OBJECT_PATH:
      return appendBasic(iter, DBUS_TYPE_OBJECT_PATH, g_variant_get_string(value, nullptr));
    case G_VARIANT_CLASS_SIGNATURE:
      return appendBasic(iter, DBUS_TYPE_SIGNATURE, g_variant_get_string(value, nullptr));
    case G_VARIANT_CLASS_VARIANT: {
      GVariant* content = g_variant_get_variant(value);
      const std::string signature = g_variant_get_type_string(content);
      g_variant_unref(content);
      return appendContainer(iter, DBUS_TYPE_VARIANT, signature.c_str(), value);
    }
    case G_VARIANT_CLASS_ARRAY:
      return appendContainer(iter, DBUS_TYPE_ARRAY, g_variant_get_type_string(value) + 1, value);
    case G_VARIANT_CLASS_TUPLE:
      return appendContainer(iter, DBUS_TYPE_STRUCT, nullptr, value);
    case G_VARIANT_CLASS_DICT_ENTRY:
      return appendContainer(iter, DBUS_TYPE_DICT_ENTRY, nullptr, value);
    default:
      return false;
  }
}

template <typename T>
T basic(DBusMessageIter* iter) {
  T value{};
  dbus_message_iter_get_basic(iter, &value);
  return value;
}

// The value the iterator stands on, floating; nothing for what GVariant cannot hold.
GVariant* read(DBusMessageIter* iter);

// The values of a container: an array of the container's own type, or a tuple.
GVariant* readAll(DBusMessageIter* iter, const GVariantType* type) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, type);
  for (; dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_INVALID; dbus_message_iter_next(iter)) {
    GVariant* value = read(iter);
    if (!value) {
      g_variant_builder_clear(&builder);
      return nullptr;
    }
    g_variant_builder_add_value(&builder, value);
  }
  return g_variant_builder_end(&builder);
}

GVariant* read(DBusMessageIter* iter) {
  switch (dbus_message_iter_get_arg_type(iter)) {
    case DBUS_TYPE_BOOLEAN:
      return g_variant_new_boolean(basic<dbus_bool_t>(iter));
    case DBUS_TYPE_BYTE:
      return g_variant_new_byte(basic<unsigned char>(iter));
    case DBUS_TYPE_INT16:
      return g_variant_new_int16(basic<dbus_int16_t>(iter));
    case DBUS_TYPE_UINT16:
      return g_variant_new_uint16(basic<dbus_uint16_t>(iter));
    case DBUS_TYPE_INT32:
      return g_variant_new_int32(basic<dbus_int32_t>(iter));
    case DBUS_TYPE_UINT32:
      return g_variant_new_uint32(basic<dbus_uint32_t>(iter));
    case DBUS_TYPE_INT64:
      return g_variant_new_int64(basic<dbus_int64_t>(iter));
    case DBUS_TYPE_UINT64:
      return g_variant_new_uint64(basic<dbus_uint64_t>(iter));
    case DBUS_TYPE_DOUBLE:
      return g_variant_new_double(basic<double>(iter));
    case DBUS_TYPE_STRING:
      return g_variant_new_string(basic<const char*>(iter));
    case DBUS_TYPE_OBJECT_PATH:
      return g_variant_new_object_path(basic<const char*>(iter));
    case DBUS_TYPE_SIGNATURE:
      return g_variant_new_signature(basic<const char*>(iter));
    case DBUS_TYPE_VARIANT: {
      DBusMessageIter inner;
      dbus_message_iter_recurse(iter, &inner);
      GVariant* content = read(&inner);
      return content ? g_variant_new_variant(content) : nullptr;
    }
    case DBUS_TYPE_ARRAY: {
      char* signature = dbus_message_iter_get_signature(iter);
      GVariant* array = nullptr;
      if (signature && g_variant_type_string_is_valid(signature)) {
        DBusMessageIter inner;
        dbus_message_iter_recurse(iter, &inner);
        array = readAll(&inner, G_VARIANT_TYPE(signature));
      }
      dbus_free(signature);
      return array;
    }
    case DBUS_TYPE_STRUCT: {
      DBusMessageIter inner;
      dbus_message_iter_recurse(iter, &inner);
      return readAll(&inner, G_VARIANT_TYPE_TUPLE);
    }
    case DBUS_TYPE_DICT_ENTRY: {
      DBusMessageIter inner;
      dbus_message_iter_recurse(iter, &inner);
      GVariant* key = read(&inner);
      if (!key) return nullptr;
      dbus_message_iter_next(&inner);
      GVariant* value = read(&inner);
      if (!value) {
        g_variant_unref(g_variant_ref_sink(key));
        return nullptr;
      }
      return g_variant_new_dict_entry(key, value);
    }
    default:
      return nullptr;  // a file descriptor, which nothing here asks for
  }
}

// A method call with its parameters (a tuple, consumed), or nothing when a name is not valid
// D-Bus or a parameter cannot be carried: the library would end the process on such input.
DBusMessage* methodCall(const std::string& destination, const std::string& path,
                        const std::string& interface, const std::string& method,
                        GVariant* parameters) {
  const Variant owned(parameters ? g_variant_ref_sink(parameters) : nullptr);
  DBusError error;
  dbus_error_init(&error);
  const bool valid = (destination.empty() || dbus_validate_bus_name(destination.c_str(), &error)) &&
                     dbus_validate_path(path.c_str(), &error) &&
                     dbus_validate_interface(interface.c_str(), &error) &&
                     dbus_validate_member(method.c_str(), &error);
  dbus_error_free(&error);
  if (!valid) return nullptr;
  if (owned && !g_variant_is_of_type(owned.get(), G_VARIANT_TYPE_TUPLE)) return nullptr;
  DBusMessage* message =
      dbus_message_new_method_call(destination.empty() ? nullptr : destination.c_str(),
                                   path.c_str(), interface.c_str(), method.c_str());
  if (!message) return nullptr;
  if (owned) {
    DBusMessageIter iter;
    dbus_message_iter_init_append(message, &iter);
    for (gsize i = 0, n = g_variant_n_children(owned.get()); i < n; ++i) {
      GVariant* child = g_variant_get_child_value(owned.get(), i);
      const bool ok = append(&iter, child);
      g_variant_unref(child);
      if (!ok) {
        dbus_message_unref(message);
        return nullptr;
      }
    }
  }
  return message;
}

// A reply's arguments as one tuple, when it is a method's return of `replyType` (any when none).
Variant returned(DBusMessage* reply, const char* replyType) {
  if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return nullptr;
  DBusMessageIter iter;
  GVariant* arguments = nullptr;
  if (dbus_message_iter_init(reply, &iter)) {
    arguments = readAll(&iter, G_VARIANT_TYPE_TUPLE);
  } else {
    arguments = g_variant_new_tuple(nullptr, 0);
  }
  if (!arguments) return nullptr;
  Variant tuple(g_variant_ref_sink(arguments));
  if (replyType && !g_variant_is_of_type(tuple.get(), G_VARIANT_TYPE(replyType))) return nullptr;
  return tuple;
}

}  // namespace

std::unique_ptr<BusLink> BusLink::connect(const std::string& address, bool messageBus,
                                          std::chrono::milliseconds deadline) {
  if (address.empty()) return nullptr;
  const Clock::time_point until = Clock::now() + deadline;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  if (!connection) {
    dbus_error_free(&error);
    return nullptr;
  }
  // A vanished peer must not end this process.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  std::unique_ptr<BusLink> link(new BusLink(connection));
  // Authentication goes on as the connection reads and writes: a daemon that accepted the socket
  // and never answers ends the wait at the deadline.
  while (!dbus_connection_get_is_authenticated(connection)) {
    const int left = millisecondsUntil(until);
    if (left == 0 || !dbus_connection_get_is_connected(connection)) return nullptr;
    dbus_connection_read_write(connection, std::min(left, 20));
  }
  if (messageBus) {
    // A message bus takes nothing before Hello.
    DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                      DBUS_INTERFACE_DBUS, "Hello");
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(
        connection, hello, std::max(millisecondsUntil(until), 1), &error);
    dbus_message_unref(hello);
    if (!reply) {
      dbus_error_free(&error);
      return nullptr;
    }
    const bool welcomed = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    dbus_message_unref(reply);
    if (!welcomed) return nullptr;
  }
  return link;
}

BusLink::~BusLink() {
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

bool BusLink::closed() const {
  return !dbus_connection_get_is_connected(connection_);
}

Variant BusLink::call(const std::string& destination, const std::string& path,
                      const std::string& interface, const std::string& method, GVariant* parameters,
                      const char* replyType, int timeoutMs) {
  DBusMessage* message = methodCall(destination, path, interface, method, parameters);
  if (!message) return nullptr;
  if (closed()) {
    dbus_message_unref(message);
    return nullptr;
  }
  ++requests_;
  lastTimedOut_ = false;
  DBusError error;
  dbus_error_init(&error);
  const Clock::time_point start = Clock::now();
  DBusMessage* reply =
      dbus_connection_send_with_reply_and_block(connection_, message, timeoutMs, &error);
  dbus_message_unref(message);
  // What else came meanwhile (the bus's own notices) is dropped, not queued for good.
  while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
  }
  if (!reply) {
    // "No reply" is also what a peer that went away leaves behind; only the full wait is the
    // peer's silence.
    lastTimedOut_ = dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY) &&
                    Clock::now() - start >= std::chrono::milliseconds(timeoutMs);
    dbus_error_free(&error);
    return nullptr;
  }
  Variant result = returned(reply, replyType);
  dbus_message_unref(reply);
  return result;
}

std::vector<Variant> BusLink::callAll(std::vector<BusCall> calls, int timeoutMs) {
  std::vector<Variant> replies(calls.size());
  std::vector<DBusPendingCall*> pending(calls.size(), nullptr);
  const bool open = !closed();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    BusCall& c = calls[i];
    DBusMessage* message = methodCall(c.destination, c.path, c.interface, c.method, c.parameters);
    c.parameters = nullptr;
    if (!message) continue;
    if (open) {
      ++requests_;
      if (!dbus_connection_send_with_reply(connection_, message, &pending[i], timeoutMs)) {
        pending[i] = nullptr;
      }
    }
    dbus_message_unref(message);
  }
  // Every call is on its way before the first reply is awaited; the margin only covers dispatch.
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs + 200);
  const auto outstanding = [&] {
    return std::any_of(pending.begin(), pending.end(), [](DBusPendingCall* call) {
      return call && !dbus_pending_call_get_completed(call);
    });
  };
  while (outstanding() && !closed()) {
    const int left = millisecondsUntil(until);
    if (left == 0) break;
    dbus_connection_read_write_dispatch(connection_, std::min(left, 20));
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    DBusPendingCall* call = pending[i];
    if (!call) continue;
    if (dbus_pending_call_get_completed(call)) {
      DBusMessage* reply = dbus_pending_call_steal_reply(call);
      if (reply) {
        replies[i] = returned(reply, calls[i].replyType);
        dbus_message_unref(reply);
      }
    } else {
      dbus_pending_call_cancel(call);
    }
    dbus_pending_call_unref(call);
  }
  return replies;
}

Variant BusLink::property(const std::string& destination, const std::string& path,
                          const std::string& interface, const std::string& name, int timeoutMs) {
  Variant reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", interface.c_str(), name.c_str()), "(v)", timeoutMs);
  if (!reply) return nullptr;
  GVariant* inner = nullptr;
  g_variant_get(reply.get(), "(v)", &inner);
  return Variant(inner);
}

}  // namespace perivane::claude
