#include "core/uuid.hpp"

#include <uuid/uuid.h>

namespace perivane {

Uuid Uuid::random() {
  Uuid id;
  uuid_generate_random(id.bytes.data());
  return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  const std::string terminated(text);
  Uuid id;
  if (uuid_parse(terminated.c_str(), id.bytes.data()) != 0) return std::nullopt;
  return id;
}

std::string Uuid::text() const {
  char out[37];
  uuid_unparse_upper(bytes.data(), out);
  return std::string(out, 36);
}

}  // namespace perivane
