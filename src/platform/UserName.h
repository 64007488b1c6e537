// Who runs the program and on which machine.
#pragma once

#include <string>

namespace UserName {

// The login name of the effective user; its numeric id as text when the user has no
// entry in the user database.
std::string LoginName();

// The host name, at most 15 characters (the length of a NetBIOS computer name, which
// the texts that show it are laid out for); empty when it cannot be read.
std::string ComputerName();

}  // namespace UserName
