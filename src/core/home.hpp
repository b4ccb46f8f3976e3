#pragma once

#include <optional>
#include <string>

namespace perivane {

// The user's home: $HOME when set and not empty, else the password database entry of the real
// user; nothing when neither gives one.
std::optional<std::string> homeDirectory();

// The folder "Perivane" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share), where
// state.json and catalogs.json live. Nothing when there is no home at all. Not created here.
std::optional<std::string> dataFolder();

}  // namespace perivane
