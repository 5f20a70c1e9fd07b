// Local trees and hand-made archives for the tests of the zip component: a tree is read into a
// map from relative path to content, and archives with chosen names, modes and systems are
// written with libzip directly, so the tests can build what a hostile server would send.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kivo::test {

/// Relative path -> content; a folder is "name/" -> "", a symbolic link "name@" -> its target.
using Tree = std::map<std::string, std::string>;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

/// Everything below root, links not followed.
inline Tree readTree(const std::string& root) {
  namespace fs = std::filesystem;
  Tree tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it);
       it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (it->is_symlink())
      tree[relative + "@"] = fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      tree[relative + "/"] = "";
    else
      tree[relative] = readFile(it->path().string());
  }
  return tree;
}

inline void writeTree(const std::string& root, const Tree& tree) {
  for (const auto& [name, content] : tree) {
    if (name.back() == '/')
      std::filesystem::create_directories(root + "/" + name);
    else
      writeFile(root + "/" + name, content);
  }
}

/// One entry of a hand-made archive.
struct RawEntry {
  std::string name;
  std::string content;
  uint32_t unixMode = S_IFREG | 0644; ///< type and permission bits (unix systems only)
  uint8_t system = ZIP_OPSYS_UNIX;
  uint32_t dosAttributes = 0; ///< the external attributes when system is not unix
  int32_t method = ZIP_CM_DEFLATE;
};

/// Writes the entries as they are, names unchecked; false when libzip fails.
inline bool writeRawArchive(const std::string& path, const std::vector<RawEntry>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) return false;
  for (const RawEntry& entry : entries) {
    zip_source_t* source =
        zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    const uint32_t attributes =
        entry.system == ZIP_OPSYS_UNIX ? entry.unixMode << 16 : entry.dosAttributes;
    if (zip_file_set_external_attributes(archive, i, 0, entry.system, attributes) != 0 ||
        zip_set_file_compression(archive, i, entry.method, 0) != 0) {
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;
}

/// The bytes of an archive holding the entries, written at path on the way; "" when libzip fails.
inline std::string rawArchiveBytes(const std::string& path, const std::vector<RawEntry>& entries) {
  return writeRawArchive(path, entries) ? readFile(path) : std::string();
}

/// Entry name -> content of every entry of an archive; empty when it cannot be opened.
inline Tree archiveContents(const std::string& path) {
  Tree contents;
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return contents;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    std::string content;
    if (zip_file_t* file = zip_fopen_index(archive, index, 0)) {
      char buffer[65536];
      zip_int64_t got = 0;
      while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<size_t>(got));
      zip_fclose(file);
    }
    contents[zip_get_name(archive, index, 0)] = content;
  }
  zip_discard(archive);
  return contents;
}

/// The entry names of an archive, in archive order; empty when it cannot be opened.
inline std::vector<std::string> entryNames(const std::string& path) {
  std::vector<std::string> names;
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return names;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i)
    names.push_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
  zip_discard(archive);
  return names;
}

} // namespace kivo::test
