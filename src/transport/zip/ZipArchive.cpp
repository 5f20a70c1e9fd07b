// The archive object: entries collected by Add, written by Save.
#include "transport/zip/ZipArchive.h"

#include "transport/zip/ArchiveWriter.h"
#include "transport/zip/EntryPath.h"

namespace kivo::transport {
namespace {

constexpr int32_t kHighestLevel = 9;

} // namespace

void ZipArchive::Clear() {
  items_.clear();
  names_.clear();
}

ZipResult ZipArchive::Add(const Variant& source, int32_t recurse, int32_t storeFolderName,
                          int32_t level, int32_t skipLinks) {
  if (level < 0 || level > kHighestLevel)
    return {makeError(mrInvalidParam4), "The compression level must be 0 to 9"};
  std::vector<ArchiveItem> items;
  if (const ByteArray* bytes = source.bytesTarget()) {
    items.push_back({ArchiveItem::Kind::Data, dataName_, {}, *bytes, 0});
  } else if (const std::string* path = source.stringTarget()) {
    const TreeOptions options{recurse != 0, storeFolderName != 0, skipLinks != 0};
    if (ZipResult collected = collectSource(*path, options, &items); !collected.ok())
      return collected;
  } else {
    return {makeError(mrInvalidParam1), "The source is neither a path nor a byte array"};
  }
  return append(std::move(items), level);
}

ZipResult ZipArchive::append(std::vector<ArchiveItem> items, int32_t level) {
  std::set<std::string> names;
  for (const ArchiveItem& item : items) {
    if (names_.count(item.entryName) != 0 || !names.insert(item.entryName).second)
      return zipFailure("The archive already holds an entry named " + quotedName(item.entryName) +
                        "");
  }
  for (ArchiveItem& item : items) {
    item.level = level;
    items_.push_back(std::move(item));
  }
  names_.merge(names);
  return {};
}

ZipResult ZipArchive::Save(const Variant& fileName, int32_t update) {
  const std::string* path = fileName.stringTarget();
  if (path == nullptr || path->empty())
    return {makeError(mrInvalidParam1), "The archive file name is missing"};
  if (items_.empty()) return zipFailure("The archive holds no entries to save");
  return writeArchive(*path, items_, update != 0);
}

Status ZipArchive::get_DataName(std::string* out) const {
  *out = dataName_;
  return kOk;
}

Status ZipArchive::put_DataName(const std::string& name) {
  const std::optional<EntryPath> path = safeEntryPath(name);
  if (!path || path->isDirectory()) return makeError(mrInvalidParam1);
  dataName_ = name;
  return kOk;
}

} // namespace kivo::transport
