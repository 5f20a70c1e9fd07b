// Extraction: the whole archive is checked first, then written entry by entry in chunks below a
// directory descriptor, folders entered without following links, files renamed into place.
#include "transport/zip/Extraction.h"

#include "transport/zip/EntryPath.h"
#include "transport/zip/LibzipErrors.h"
#include "transport/zip/UniqueFd.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kivo::transport {
namespace {

constexpr size_t kChunkSize = 256 * 1024;
constexpr uint64_t kFourGiB = uint64_t{4} << 30;
constexpr uint64_t kRatio = 200;
// MS-DOS attribute bit of a directory, used by archives made on other systems.
constexpr uint32_t kDosDirectory = 0x10;
constexpr mode_t kDefaultFileMode = 0666;

struct PlannedEntry {
  zip_uint64_t index = 0;
  std::string name;
  EntryPath path;
  mode_t mode = kDefaultFileMode;
  uint64_t size = 0;
  std::optional<time_t> mtime;
};

/// An open archive, discarded (never rewritten) on destruction.
class ReadArchive {
public:
  ReadArchive() = default;
  ~ReadArchive() {
    if (archive_ != nullptr) zip_discard(archive_);
  }
  ReadArchive(const ReadArchive&) = delete;
  ReadArchive& operator=(const ReadArchive&) = delete;

  ZipResult open(const std::string& path) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive_ == nullptr)
      return zipFailure("Cannot open the archive " + quotedName(path) + ": " +
                        libzipCodeText(code));
    return {};
  }
  zip_t* get() const { return archive_; }

private:
  zip_t* archive_ = nullptr;
};

/// What the entry's external attributes say it is.
enum class EntryKind { File, Directory, Link, Special };

EntryKind entryKind(zip_t* archive, zip_uint64_t index, mode_t* mode) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
    return EntryKind::File;
  if (system != ZIP_OPSYS_UNIX)
    return (attributes & kDosDirectory) != 0 ? EntryKind::Directory : EntryKind::File;
  const auto unixMode = static_cast<mode_t>(attributes >> 16);
  if ((unixMode & 0777) != 0) *mode = unixMode & 0777;
  switch (unixMode & S_IFMT) {
  case 0:
  case S_IFREG:
    return EntryKind::File;
  case S_IFDIR:
    return EntryKind::Directory;
  case S_IFLNK:
    return EntryKind::Link;
  default:
    return EntryKind::Special;
  }
}

/// Checks one entry; nullopt in *out when it writes nothing (a folder while paths are dropped).
ZipResult planEntry(zip_t* archive, zip_uint64_t index, bool usePaths,
                    std::optional<PlannedEntry>* out) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0)
    return zipFailure("Cannot read entry " + std::to_string(index) +
                      " of the archive: " + libzipArchiveText(archive));
  PlannedEntry entry;
  entry.index = index;
  entry.name = stat.name;
  std::optional<EntryPath> path = safeEntryPath(entry.name);
  if (!path)
    return zipFailure("The entry " + quotedName(entry.name) +
                      " would be written outside the extraction directory");
  switch (entryKind(archive, index, &entry.mode)) {
  case EntryKind::Link:
    return zipFailure("The entry " + quotedName(entry.name) + " is a symbolic link");
  case EntryKind::Special:
    return zipFailure("The entry " + quotedName(entry.name) + " is a special file");
  case EntryKind::Directory:
    if (!path->isDirectory()) path->folders.push_back(std::exchange(path->leaf, {}));
    break;
  case EntryKind::File:
    break;
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE)
    return zipFailure("The entry " + quotedName(entry.name) + " is encrypted");
  if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 &&
      !zip_compression_method_supported(stat.comp_method, 0))
    return zipFailure("The entry " + quotedName(entry.name) +
                      " uses an unsupported compression method");
  if ((stat.valid & ZIP_STAT_SIZE) == 0)
    return zipFailure("The entry " + quotedName(entry.name) + " declares no size");
  entry.size = stat.size;
  if ((stat.valid & ZIP_STAT_MTIME) != 0) entry.mtime = stat.mtime;
  if (!usePaths) {
    if (path->isDirectory()) {
      out->reset();
      return {};
    }
    path->folders.clear();
  }
  entry.path = std::move(*path);
  *out = std::move(entry);
  return {};
}

/// The descriptors of the folders of the last entry, so that entries of one folder share them.
/// Every folder is opened with O_NOFOLLOW below its parent's descriptor: a symbolic link on the
/// way (placed there before, or by a racing process) is never followed.
class FolderWalker {
public:
  explicit FolderWalker(int root) : root_(root) {}

  /// The descriptor of the entry's folder, created where missing; -1 with *failure set.
  int enter(const PlannedEntry& entry, ZipResult* failure) {
    const std::vector<std::string>& folders = entry.path.folders;
    size_t common = 0;
    while (common < names_.size() && common < folders.size() && names_[common] == folders[common])
      ++common;
    names_.resize(common);
    fds_.resize(common);
    for (size_t i = common; i < folders.size(); ++i) {
      const int parent = i == 0 ? root_ : fds_.back().get();
      UniqueFd folder = openFolder(parent, folders[i]);
      if (!folder.valid()) {
        *failure =
            zipFailure("Cannot enter the folder " + quotedName(folders[i]) + " of the entry " +
                       quotedName(entry.name) + ": " + whyNotAFolder(parent, folders[i]));
        return -1;
      }
      names_.push_back(folders[i]);
      fds_.push_back(std::move(folder));
    }
    return fds_.empty() ? root_ : fds_.back().get();
  }

private:
  static UniqueFd openFolder(int parent, const std::string& name) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return UniqueFd();
      fd = ::openat(parent, name.c_str(), kFlags);
    }
    return UniqueFd(fd);
  }

  /// Reason of a failed openFolder (errno still set by it).
  static std::string whyNotAFolder(int parent, const std::string& name) {
    const std::string reason = std::strerror(errno);
    struct stat status;
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode))
      return "it is a symbolic link";
    return reason;
  }

  int root_;
  std::vector<std::string> names_;
  std::vector<UniqueFd> fds_;
};

/// A file created under a fresh hidden name in a folder, removed again unless renamed into place.
class TemporaryFile {
public:
  TemporaryFile(int folder, mode_t mode) : folder_(folder) {
    constexpr int kAttempts = 16;
    for (int attempt = 0; attempt < kAttempts && !fd_.valid(); ++attempt) {
      name_ = freshName();
      fd_ = UniqueFd(::openat(folder_, name_.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!fd_.valid() && errno != EEXIST) break;
    }
  }
  ~TemporaryFile() {
    if (!name_.empty()) {
      fd_.reset();
      ::unlinkat(folder_, name_.c_str(), 0);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }

  /// Closes the file and renames it to leaf, replacing what is there (a link is replaced, not
  /// followed); with keepExisting an existing leaf stays and the file is dropped. False with
  /// errno set on failure.
  bool commit(const std::string& leaf, bool keepExisting) {
    if (!fd_.reset()) return false;
    const unsigned flags = keepExisting ? RENAME_NOREPLACE : 0;
    if (::renameat2(folder_, name_.c_str(), folder_, leaf.c_str(), flags) != 0)
      return keepExisting && errno == EEXIST;
    name_.clear();
    return true;
  }

private:
  static std::string freshName() {
    static constexpr char kHex[] = "0123456789abcdef";
    uint8_t random[8] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      static thread_local uint64_t counter = 0;
      const uint64_t value = ++counter ^ (static_cast<uint64_t>(::getpid()) << 32);
      std::memcpy(random, &value, sizeof random);
    }
    std::string name = ".kivoftp-";
    for (uint8_t byte : random) {
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
    return name;
  }

  int folder_;
  std::string name_;
  UniqueFd fd_;
};

/// Bytes written so far against the bound.
struct Budget {
  uint64_t written = 0;
  uint64_t limit = 0;
};

ZipResult copyEntryData(zip_t* archive, const PlannedEntry& entry, int fd, Budget* budget,
                        std::vector<uint8_t>* buffer) {
  zip_file_t* file = zip_fopen_index(archive, entry.index, 0);
  if (file == nullptr)
    return zipFailure("Cannot read the entry " + quotedName(entry.name) + ": " +
                      libzipArchiveText(archive));
  ZipResult result;
  uint64_t copied = 0;
  for (;;) {
    const zip_int64_t count = zip_fread(file, buffer->data(), buffer->size());
    if (count < 0) {
      result = zipFailure("Cannot read the entry " + quotedName(entry.name) + ": " +
                          libzipFileText(file));
      break;
    }
    if (count == 0) break;
    copied += static_cast<uint64_t>(count);
    budget->written += static_cast<uint64_t>(count);
    if (copied > entry.size) {
      result =
          zipFailure("The entry " + quotedName(entry.name) + " holds more data than it declares");
      break;
    }
    if (budget->written > budget->limit) {
      result = zipFailure("The archive holds more than the extraction limit of " +
                          std::to_string(budget->limit) + " bytes");
      break;
    }
    if (!writeAll(fd, buffer->data(), static_cast<size_t>(count))) {
      result = zipFailure("Cannot write the entry " + quotedName(entry.name) + ": " +
                          std::strerror(errno));
      break;
    }
  }
  const int closed = zip_fclose(file);
  if (result.ok() && closed != 0)
    result = zipFailure("Cannot read the entry " + quotedName(entry.name) + ": " +
                        libzipCodeText(closed));
  if (result.ok() && copied != entry.size)
    result =
        zipFailure("The entry " + quotedName(entry.name) + " holds less data than it declares");
  return result;
}

ZipResult writeEntry(zip_t* archive, const PlannedEntry& entry, int folder,
                     const ExtractOptions& options, Budget* budget, std::vector<uint8_t>* buffer) {
  const std::string& leaf = entry.path.leaf;
  struct stat existing;
  if (options.keepExisting && ::fstatat(folder, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
    return {};
  TemporaryFile temporary(folder, entry.mode);
  if (!temporary.valid())
    return zipFailure("Cannot create the file of the entry " + quotedName(entry.name) + ": " +
                      std::strerror(errno));
  ZipResult copied = copyEntryData(archive, entry, temporary.fd(), budget, buffer);
  if (!copied.ok()) return copied;
  if (entry.mtime) {
    const timespec times[2] = {{0, UTIME_OMIT}, {*entry.mtime, 0}};
    ::futimens(temporary.fd(), times);
  }
  if (!temporary.commit(leaf, options.keepExisting))
    return zipFailure("Cannot write the file of the entry " + quotedName(entry.name) + ": " +
                      std::strerror(errno));
  return {};
}

ZipResult openDirectory(const std::string& directory, bool create, UniqueFd* out) {
  if (create) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
  }
  *out = UniqueFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!out->valid())
    return zipFailure("Cannot open the extraction directory " + quotedName(directory) + ": " +
                      std::strerror(errno));
  return {};
}

uint64_t fileSize(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

} // namespace

uint64_t defaultExtractLimit(uint64_t archiveSize) {
  const uint64_t scaled = archiveSize > UINT64_MAX / kRatio ? UINT64_MAX : archiveSize * kRatio;
  return std::max(kFourGiB, scaled);
}

ZipResult extractArchive(const std::string& archivePath, const std::string& directory,
                         const ExtractOptions& options) {
  ReadArchive archive;
  if (ZipResult opened = archive.open(archivePath); !opened.ok()) return opened;
  const uint64_t limit =
      options.limit != 0 ? options.limit : defaultExtractLimit(fileSize(archivePath));

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<PlannedEntry> plan;
  uint64_t declared = 0;
  for (zip_int64_t index = 0; index < count; ++index) {
    std::optional<PlannedEntry> entry;
    ZipResult checked =
        planEntry(archive.get(), static_cast<zip_uint64_t>(index), options.usePaths, &entry);
    if (!checked.ok()) return checked;
    if (!entry) continue;
    declared = entry->size > UINT64_MAX - declared ? UINT64_MAX : declared + entry->size;
    plan.push_back(std::move(*entry));
  }
  if (declared > limit)
    return zipFailure("The archive declares " + std::to_string(declared) +
                      " bytes of content, more than the extraction limit of " +
                      std::to_string(limit) + " bytes");

  UniqueFd root;
  if (ZipResult opened = openDirectory(directory, options.createDirectory, &root); !opened.ok())
    return opened;
  FolderWalker walker(root.get());
  Budget budget{0, limit};
  std::vector<uint8_t> buffer(kChunkSize);
  for (const PlannedEntry& entry : plan) {
    ZipResult result;
    const int folder = walker.enter(entry, &result);
    if (folder < 0) return result;
    if (entry.path.isDirectory()) continue;
    result = writeEntry(archive.get(), entry, folder, options, &budget, &buffer);
    if (!result.ok()) return result;
  }
  return {};
}

} // namespace kivo::transport
