#include "core/state_file.hpp"

#include <nlohmann/json.hpp>

#include "core/guard_error.hpp"
#include "core/record_json.hpp"

namespace perivane {
namespace {

// Far beyond any real state file; a larger file is treated as unreadable.
constexpr std::size_t kReadLimit = 64u << 20;

std::optional<std::string> readText(FileSystem& fs, const std::optional<std::string>& folder,
                                    const char* name) {
  if (!folder) return std::nullopt;
  return fs.read(*folder + "/" + name, kReadLimit);
}

const std::string& requireFolder(const std::optional<std::string>& folder) {
  if (!folder) throw GuardError(kNoDataFolderMessage);
  return *folder;
}

}  // namespace

std::optional<Preferences> readStateFile(FileSystem& fs, const std::optional<std::string>& folder,
                                         Date now) {
  const auto text = readText(fs, folder, kStateFileName);
  if (!text) return std::nullopt;
  try {
    return decodePreferences(*text, now);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Catalogs> readCatalogFile(FileSystem& fs, const std::optional<std::string>& folder) {
  const auto text = readText(fs, folder, kCatalogFileName);
  if (!text) return std::nullopt;
  try {
    return catalogsFromJson(nlohmann::json::parse(*text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void writeStateFile(FileSystem& fs, const std::optional<std::string>& folder,
                    const Preferences& preferences) {
  const std::string& path = requireFolder(folder);
  fs.createFolders(path);
  writeFileAtomically(fs, path, kStateFileName, encodePreferences(preferences), 0600);
}

void writeCatalogFile(FileSystem& fs, const std::optional<std::string>& folder,
                      const Catalogs& catalogs) {
  const std::string& path = requireFolder(folder);
  fs.createFolders(path);
  writeFileAtomically(fs, path, kCatalogFileName, catalogsToJson(catalogs).dump(), std::nullopt);
}

}  // namespace perivane
