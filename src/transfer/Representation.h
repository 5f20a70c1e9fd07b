// The representation prelude: arguments of "TYPE", "STRU" and "MODE".
#pragma once

#include <cstdint>

namespace kivo::transfer {

/// "TYPE" argument of a TypeConstants value ("A", "I", "E", and "I" for the zip type);
/// nullptr for a value outside the table (the bare command is sent).
const char* typeArgument(int32_t type);
/// "STRU" argument of a FileStructureConstants value ("F", "R", "P"); nullptr outside.
const char* structureArgument(int32_t structure);
/// "MODE" argument of a TransferModeConstants value ("S", "B", "C"); nullptr outside.
const char* modeArgument(int32_t mode);

} // namespace kivo::transfer
