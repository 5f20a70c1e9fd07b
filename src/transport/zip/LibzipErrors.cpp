// libzip error texts.
#include "transport/zip/LibzipErrors.h"

namespace kivo::transport {

std::string libzipCodeText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string libzipArchiveText(zip_t* archive) {
  return zip_strerror(archive);
}

std::string libzipFileText(zip_file_t* file) {
  return zip_file_strerror(file);
}

} // namespace kivo::transport
