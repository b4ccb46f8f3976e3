#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/file_system.hpp"
#include "core/model_choice.hpp"
#include "core/preferences.hpp"

namespace perivane {

inline constexpr const char* kStateFileName = "state.json";
inline constexpr const char* kCatalogFileName = "catalogs.json";
inline constexpr const char* kNoDataFolderMessage =
    "사용자 데이터 폴더를 찾을 수 없어 설정을 저장하지 못했습니다 (HOME 없음)";

using Catalogs = std::map<Provider, std::vector<ModelChoice>>;

// Reading never reports: a missing, unreadable or undecodable file gives nothing.
std::optional<Preferences> readStateFile(FileSystem& fs, const std::optional<std::string>& folder,
                                         Date now);
std::optional<Catalogs> readCatalogFile(FileSystem& fs, const std::optional<std::string>& folder);

// Creates the folder, then replaces state.json at once and leaves it owner-only. Throws the
// platform's error, or GuardError when there is no data folder at all.
void writeStateFile(FileSystem& fs, const std::optional<std::string>& folder,
                    const Preferences& preferences);
// Replaces catalogs.json at once; its permissions are left as the platform makes them.
void writeCatalogFile(FileSystem& fs, const std::optional<std::string>& folder,
                      const Catalogs& catalogs);

}  // namespace perivane
