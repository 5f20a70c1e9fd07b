// The wire form of a command: "verb[ argument]\r\n", the argument in the code page.
#pragma once

#include "common/CodePage.h"

#include <string>
#include <string_view>

namespace kivo::session {

/// True when text holds CR, LF or NUL, which would let it end the line early and smuggle in
/// a second command.
bool holdsLineBreak(std::string_view text);

/// The line for verb and argument ("~" for characters the code page cannot hold; an empty
/// argument adds nothing); false when nothing may be sent: no verb, or a line break. The
/// argument goes in the code page of coding.
bool composeCommand(std::string_view verb, std::string_view argument, std::string* line,
                    Coding coding);
/// The same for a line that carries a secret: it is composed in the secret, and nothing else
/// holds a copy.
bool composeCommand(std::string_view verb, std::string_view argument, Secret* line, Coding coding);

/// True for a user's own command line that carries a secret ("PASS" or "ACCT", any case).
bool isSecretCommand(std::string_view line);

} // namespace kivo::session
