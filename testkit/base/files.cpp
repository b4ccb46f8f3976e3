/*
 * Reads and writes whole files through standard streams. The readers return an empty result for a
 * file they cannot open, and replaceFile throws when the rename fails.
 */
#include "testkit/base/files.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace perivane::testing {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void replaceFile(const std::string& path, const std::string& content) {
  // In the same folder, hence normally on the same file system, where a POSIX rename swaps the
  // file in one step.
  const std::string fresh = path + ".new";
  writeFile(fresh, content);
  if (std::rename(fresh.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot replace " + path);
  }
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  // A final newline adds no empty line: "a\nb\n" gives two entries.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace perivane::testing
