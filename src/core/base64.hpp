#pragma once

#include <string>
#include <string_view>

namespace perivane {

// The Base64 form of bytes (RFC 4648, the standard alphabet, with padding).
std::string base64(std::string_view bytes);

}  // namespace perivane
