// The temporary archive of a zip transfer, and the archive signature.
#include "transport/zip/TempArchive.h"

#include <cstdlib>

namespace kivo::transport {

std::string temporaryDirectory() {
  const char* configured = std::getenv("TMPDIR");
  std::string directory = configured != nullptr && *configured != '\0' ? configured : "/tmp";
  if (directory.back() != '/') directory += '/';
  return directory;
}

ZipResult prepareTempArchive(ZipArchive* archive, std::shared_ptr<StreamObject>* tempArchive,
                             std::string* localFileName) {
  if (archive == nullptr) return zipFailure("The zip component is not available");
  std::shared_ptr<StreamObject> stream = StreamObject::create();
  const std::string directory = temporaryDirectory();
  stream->put_Mode(StreamObject::kModeTemporary);
  if (Status named = stream->put_FileName(directory + kTempArchiveName); failed(named))
    return {named, "Cannot make a private folder for the temporary archive in " +
                       quotedName(directory) + ""};
  std::string name;
  stream->get_FileName(&name);
  stream->put_Option(true);
  archive->Clear();
  *tempArchive = std::move(stream);
  *localFileName = std::move(name);
  return {};
}

ZipSignature looksLikeZip(const uint8_t* data, size_t size) {
  static constexpr uint8_t kSignature[] = {0x50, 0x4B, 0x03, 0x04};
  for (size_t i = 0; i < sizeof kSignature; ++i) {
    if (i == size) return ZipSignature::Incomplete;
    if (data[i] != kSignature[i]) return ZipSignature::Invalid;
  }
  return ZipSignature::Valid;
}

} // namespace kivo::transport
