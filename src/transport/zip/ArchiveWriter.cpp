// Archive files written with libzip.
#include "transport/zip/ArchiveWriter.h"

#include "transport/zip/LibzipErrors.h"

#include <zip.h>

#include <sys/stat.h>

namespace kivo::transport {
namespace {

constexpr zip_uint32_t kDataAttributes = (S_IFREG | 0644u) << 16;

ZipResult cannotAdd(zip_t* archive, const ArchiveItem& item) {
  return zipFailure("Cannot add the entry " + quotedName(item.entryName) +
                    " to the archive: " + libzipArchiveText(archive));
}

/// Adds a file or data entry with its source; the source is freed when adding fails.
ZipResult addContent(zip_t* archive, const ArchiveItem& item, zip_source_t* source) {
  if (source == nullptr) return cannotAdd(archive, item);
  const zip_int64_t index =
      zip_file_add(archive, item.entryName.c_str(), source, ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return cannotAdd(archive, item);
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE,
                               static_cast<zip_uint32_t>(item.level)) != 0)
    return cannotAdd(archive, item);
  if (item.kind == ArchiveItem::Kind::Data &&
      zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, kDataAttributes) != 0)
    return cannotAdd(archive, item);
  return {};
}

ZipResult addItem(zip_t* archive, const ArchiveItem& item) {
  switch (item.kind) {
  case ArchiveItem::Kind::Directory:
    if (zip_name_locate(archive, item.entryName.c_str(), 0) >= 0) return {};
    if (zip_dir_add(archive, item.entryName.c_str(), ZIP_FL_ENC_GUESS) < 0)
      return cannotAdd(archive, item);
    return {};
  case ArchiveItem::Kind::File:
    return addContent(archive, item, zip_source_file(archive, item.path.c_str(), 0, -1));
  case ArchiveItem::Kind::Data:
    return addContent(archive, item,
                      zip_source_buffer(archive, item.data.data(), item.data.size(), 0));
  }
  return {};
}

} // namespace

ZipResult writeArchive(const std::string& path, const std::vector<ArchiveItem>& items,
                       bool update) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | (update ? 0 : ZIP_TRUNCATE), &code);
  if (archive == nullptr)
    return zipFailure("Cannot create the archive " + quotedName(path) + ": " +
                      libzipCodeText(code));
  for (const ArchiveItem& item : items) {
    ZipResult added = addItem(archive, item);
    if (!added.ok()) {
      zip_discard(archive);
      return added;
    }
  }
  if (zip_close(archive) != 0) {
    ZipResult failure = zipFailure("Cannot write the archive " + quotedName(path) + ": " +
                                   libzipArchiveText(archive));
    zip_discard(archive);
    return failure;
  }
  return {};
}

} // namespace kivo::transport
