#include "codex/frame_reader.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codex/conversation_state.hpp"
#include "codex/json_scanner.hpp"

namespace perivane::codex {
namespace {

// What is kept of a value.
enum class Keep {
  whole,          // the value as written
  scalar,         // a text, number, true, false or null as written; a container reads as null
  object,         // the members named, each kept by its own shape; anything else reads as null
  lastObject,     // a list of objects: the last, kept by the element's shape; null unless a list
                  // of objects only
  currentEntity,  // an object: only its member under the turn history's current key, kept by the
                  // element's shape
};

struct Shape;

struct Member {
  std::string_view key;
  const Shape* shape;
};

struct Shape {
  Keep keep;
  std::span<const Member> members = {};
  const Shape* element = nullptr;
};

// What is read of a frame. Whoever reads a new member of a frame or of a conversation state adds
// it here, or it reads as absent.
constexpr Shape kWhole{Keep::whole};
constexpr Shape kScalar{Keep::scalar};
constexpr Member kTurnMembers[] = {{"turnId", &kScalar}, {"id", &kScalar}, {"status", &kScalar}};
constexpr Shape kTurn{Keep::object, kTurnMembers};
constexpr Shape kLastTurn{Keep::lastObject, {}, &kTurn};
constexpr Member kEntryMembers[] = {{"value", &kScalar}};
constexpr Shape kEntry{Keep::object, kEntryMembers};
constexpr Shape kLastEntry{Keep::lastObject, {}, &kEntry};
constexpr Member kIslandMembers[] = {{"entries", &kLastEntry}};
constexpr Shape kIsland{Keep::object, kIslandMembers};
constexpr Shape kLastIsland{Keep::lastObject, {}, &kIsland};
constexpr Shape kCurrentEntity{Keep::currentEntity, {}, &kTurn};
constexpr Member kHistoryMembers[] = {{"islands", &kLastIsland},
                                      {"entitiesByKey", &kCurrentEntity}};
constexpr Shape kHistory{Keep::object, kHistoryMembers};
constexpr Member kTurnHistoryMembers[] = {{"history", &kHistory}};
constexpr Shape kTurnHistory{Keep::object, kTurnHistoryMembers};
constexpr Member kRuntimeMembers[] = {{"type", &kScalar}};
constexpr Shape kRuntime{Keep::object, kRuntimeMembers};
constexpr Member kStateMembers[] = {{"title", &kScalar},
                                    {"latestModel", &kScalar},
                                    {"latestReasoningEffort", &kScalar},
                                    {"threadRuntimeStatus", &kRuntime},
                                    {"turns", &kLastTurn},
                                    {"turnHistory", &kTurnHistory}};
constexpr Shape kState{Keep::object, kStateMembers};
constexpr Member kChangeMembers[] = {{"type", &kScalar}, {"conversationState", &kState}};
constexpr Shape kChange{Keep::object, kChangeMembers};
constexpr Member kParamsMembers[] = {{"conversationId", &kScalar},
                                     {"hostId", &kScalar},
                                     {"following", &kScalar},
                                     {"change", &kChange}};
constexpr Shape kParams{Keep::object, kParamsMembers};
constexpr Member kFrameMembers[] = {
    {"type", &kScalar},   {"requestId", &kWhole}, {"resultType", &kScalar}, {"error", &kScalar},
    {"method", &kScalar}, {"result", &kWhole},    {"params", &kParams}};
constexpr Shape kFrame{Keep::object, kFrameMembers};

void keepValue(JsonScanner& scanner, const Shape& shape, std::string& out);

void keepKey(std::string_view key, std::string& out) {
  out += '"';
  out += key;
  out += "\":";
}

// The entities of a turn history, passed before it is known which of them is current: where each
// member's value starts, while they are few enough to list. Past that many the object is passed
// again once the current key is known, so that the list stays small beside the frame.
class Entities {
 public:
  static constexpr std::size_t kMaxListed = 65'536;

  // Passes over the value that starts here, listing its members when it is an object.
  void pass(JsonScanner& scanner) {
    if (scanner.peek() != JsonScanner::Kind::object) {
      scanner.skip();
      return;
    }
    start_ = scanner.position();
    depth_ = scanner.depth();
    object_ = true;
    scanner.enterObject();
    std::string_view name;
    while (scanner.nextMember(name)) {
      if (members_.size() < kMaxListed) {
        scanner.peek();
        members_.push_back({name, scanner.position()});
      } else {
        listed_ = false;
      }
      scanner.skip();
    }
  }

  // An object of the member named `key` (the first of equal names) kept by `shape`, or of none;
  // null when the value is no object. `scanner` is the one that passed the value.
  void keep(const JsonScanner& scanner, std::optional<std::string_view> key, const Shape& shape,
            std::string& out) const {
    if (!object_) {
      out += "null";
      return;
    }
    out += '{';
    if (key) keepMember(scanner, *key, shape, out);
    out += '}';
  }

 private:
  struct Listed {
    std::string_view key;
    const char* value;
  };

  void keepMember(const JsonScanner& scanner, std::string_view key, const Shape& shape,
                  std::string& out) const {
    for (const Listed& member : members_) {
      if (keyIs(member.key, key)) {
        JsonScanner value = scanner.from(member.value, depth_ + 1);
        keepKey(member.key, out);
        keepValue(value, shape, out);
        return;
      }
    }
    if (listed_) return;
    JsonScanner again = scanner.from(start_, depth_);
    again.enterObject();
    std::string_view name;
    for (std::size_t index = 0; again.nextMember(name); ++index) {
      if (index >= kMaxListed && keyIs(name, key)) {
        keepKey(name, out);
        keepValue(again, shape, out);
        return;
      }
      again.skip();
    }
  }

  const char* start_ = nullptr;
  std::size_t depth_ = 0;
  bool object_ = false;
  bool listed_ = true;
  std::vector<Listed> members_;
};

void keepObject(JsonScanner& scanner, const Shape& shape, std::string& out) {
  const std::size_t start = out.size();
  out += '{';
  scanner.enterObject();
  std::uint64_t seen = 0;  // the first of equal keys is the one read
  const Member* deferred = nullptr;
  Entities entities;
  std::string_view name;
  while (scanner.nextMember(name)) {
    std::size_t index = 0;
    while (index < shape.members.size() && !keyIs(name, shape.members[index].key)) ++index;
    if (index == shape.members.size() || (seen >> index & 1) != 0) {
      scanner.skip();
      continue;
    }
    seen |= std::uint64_t{1} << index;
    const Member& member = shape.members[index];
    if (member.shape->keep == Keep::currentEntity) {
      // Which entity is current shows only once the whole history has been passed.
      deferred = &member;
      entities.pass(scanner);
      continue;
    }
    if (out.size() > start + 1) out += ',';
    keepKey(name, out);
    keepValue(scanner, *member.shape, out);
  }
  if (deferred) {
    const Message history = Message::parse(out.substr(start) + "}");
    std::string entity;
    entities.keep(scanner, currentTurnKey(history), *deferred->shape->element, entity);
    if (out.size() > start + 1) out += ',';
    keepKey(deferred->key, out);
    out += entity;
  }
  out += '}';
}

void keepLastObject(JsonScanner& scanner, const Shape& shape, std::string& out) {
  scanner.enterArray();
  std::string last;
  bool objectsOnly = true;
  bool any = false;
  while (scanner.nextElement()) {
    if (!objectsOnly || scanner.peek() != JsonScanner::Kind::object) {
      objectsOnly = false;
      scanner.skip();
      continue;
    }
    last.clear();
    keepObject(scanner, *shape.element, last);
    any = true;
  }
  if (!objectsOnly) {
    out += "null";
  } else if (any) {
    out += '[';
    out += last;
    out += ']';
  } else {
    out += "[]";
  }
}

void keepValue(JsonScanner& scanner, const Shape& shape, std::string& out) {
  const JsonScanner::Kind kind = scanner.peek();
  const bool container = kind == JsonScanner::Kind::object || kind == JsonScanner::Kind::array;
  switch (shape.keep) {
    case Keep::whole:
      out += scanner.take();
      return;
    case Keep::scalar:
      if (!container) {
        out += scanner.take();
        return;
      }
      break;
    case Keep::object:
      if (kind == JsonScanner::Kind::object) {
        keepObject(scanner, shape, out);
        return;
      }
      break;
    case Keep::lastObject:
      if (kind == JsonScanner::Kind::array) {
        keepLastObject(scanner, shape, out);
        return;
      }
      break;
    case Keep::currentEntity:
      break;  // kept by the object around it
  }
  scanner.skip();
  out += "null";
}

}  // namespace

Message readFrameBody(std::string_view body) {
  if (!simdjson::validate_utf8(body.data(), body.size())) throw JsonError(kMalformedJson);
  JsonScanner scanner(body);
  std::string kept;
  const JsonScanner::Kind kind = scanner.peek();
  if (kind == JsonScanner::Kind::object) {
    keepObject(scanner, kFrame, kept);
  } else {
    scanner.skip();
    kept = "[]";
  }
  scanner.finish();
  if (kind != JsonScanner::Kind::object && kind != JsonScanner::Kind::array) {
    throw JsonError(kJsonNotAnObject);
  }
  const std::size_t size = kept.size();
  kept.append(simdjson::SIMDJSON_PADDING, '\0');
  return Message::parsePadded(kept.data(), size);
}

}  // namespace perivane::codex
