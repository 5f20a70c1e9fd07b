// Texts of libzip's errors, for the failure texts of the zip component.
#pragma once

#include <zip.h>

#include <string>

namespace kivo::transport {

/// Text of a libzip error code (as zip_open and zip_fclose return them).
std::string libzipCodeText(int code);
/// Text of the last error of an archive.
std::string libzipArchiveText(zip_t* archive);
/// Text of the last error of an entry being read.
std::string libzipFileText(zip_file_t* file);

} // namespace kivo::transport
