// The library-wide code page for bytes on the wire and in files.
#pragma once

#include <kivoftp/Export.h>
#include <kivoftp/Status.h>

#include <string>

namespace kivo {

/// Selects the code page (any iconv name) used for every conversion between API strings
/// (UTF-8) and wire or file bytes. Default "UTF-8". Fails with mrInvalidParam1 for an
/// unknown name, leaving the setting unchanged.
KIVO_API Status setCodePage(const std::string& name);
/// The current code page name.
KIVO_API std::string codePage();

} // namespace kivo
