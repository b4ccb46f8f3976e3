#pragma once

#include <string>
#include <vector>

namespace perivane {

// One entry of an application's model catalog.
struct ModelChoice {
  std::string id;
  std::string name;
  std::vector<std::string> efforts;

  bool operator==(const ModelChoice&) const = default;
};

}  // namespace perivane
