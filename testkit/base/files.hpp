#pragma once

// Whole files read and written at once; a replacement that a reader never sees half-written.

#include <string>
#include <vector>

namespace perivane::testing {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Writes beside `path` and renames over it.
void replaceFile(const std::string& path, const std::string& content);
std::vector<std::string> readLines(const std::string& path);

}  // namespace perivane::testing
