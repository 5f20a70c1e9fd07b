// The zip component's main object.
#include "transport/zip/ZipComponent.h"

#include "transport/zip/Extraction.h"

#include <atomic>

namespace kivo::transport {
namespace {

std::atomic<bool> componentAvailable{true};

} // namespace

std::shared_ptr<ZipComponent> ZipComponent::create() {
  if (!componentAvailable.load()) return nullptr;
  return std::shared_ptr<ZipComponent>(new ZipComponent());
}

Status ZipComponent::get_Archive(std::shared_ptr<ZipArchive>* out) const {
  *out = archive_;
  return kOk;
}

ZipResult ZipComponent::Extract(const std::string& fileName, const std::string& directory,
                                int32_t usePaths, int32_t keepExisting,
                                int32_t createDirectory) const {
  ExtractOptions options;
  options.usePaths = usePaths != 0;
  options.keepExisting = keepExisting != 0;
  options.createDirectory = createDirectory != 0;
  options.limit = maxExtractSize_;
  return extractArchive(fileName, directory, options);
}

Status ZipComponent::get_MaxExtractSize(int64_t* out) const {
  *out = static_cast<int64_t>(maxExtractSize_);
  return kOk;
}

Status ZipComponent::put_MaxExtractSize(int64_t bytes) {
  if (bytes < 0) return makeError(mrInvalidParam1);
  maxExtractSize_ = static_cast<uint64_t>(bytes);
  return kOk;
}

void setZipComponentAvailable(bool available) {
  componentAvailable.store(available);
}

} // namespace kivo::transport
