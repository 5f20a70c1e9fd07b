// Where kivoftp keeps its files: the XDG base directories (configuration, state).
#pragma once

#include <string>

namespace kivoftp {

/// $XDG_CONFIG_HOME/kivoftp/NAME, else ~/.config/kivoftp/NAME.
std::string configFilePath(const std::string& name);
/// $XDG_STATE_HOME/kivoftp/NAME, else ~/.local/state/kivoftp/NAME.
std::string stateFilePath(const std::string& name);

/// Makes the directories above path that are missing, readable by their owner only (0700);
/// "" or why not.
std::string makeParentDirectories(const std::string& path);

} // namespace kivoftp
