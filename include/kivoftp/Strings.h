// Strings: an ordered collection of texts, such as the per-file results of Ftp::MGet and MPut.
#pragma once

#include <kivoftp/Export.h>
#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivo {

/// Texts in the order they were added. Pass one (as an object Variant) to Ftp::MGet or MPut to
/// collect their results. Add is virtual so that a subclass can act on each text as it arrives.
class KIVO_API Strings : public Object {
public:
  /// Walks the texts in order.
  using const_iterator = std::vector<std::string>::const_iterator;

  /// An empty collection.
  Strings();
  ~Strings() override;

  /// Index 0 (or Count + 1) appends item; 1 to Count inserts it before that position;
  /// kInvalidArgument for any other index.
  virtual Status Add(const std::string& item, int32_t index = 0);
  /// The text at position index (from 1); kInvalidArgument outside 1 to Count.
  Status Item(int32_t index, std::string* out) const;
  /// Number of texts.
  Status get_Count(int32_t* out) const;
  /// Removes the text at position index (from 1); kInvalidArgument outside 1 to Count.
  Status Remove(int32_t index);
  /// Removes every text.
  void Clear();

  /// The first text.
  const_iterator begin() const;
  /// Past the last text.
  const_iterator end() const;

private:
  std::vector<std::string> items_;
};

/// What Ftp::MGet and MPut know of one file beside the text they add for it.
struct FileDetail {
  /// The file's remote path as the commands named it (for MPut below the destination, "" when
  /// there is none, as for a pattern that matched nothing).
  std::string remotePath;
  /// Its local path ("" when there is none).
  std::string localPath;
  /// 0 for a file moved; else why it failed: the status of the failing transfer (mrProtocol
  /// with the server's reply, a connection's error) or mrFile for a local file.
  Status status = 0;
  /// Why it failed in words: the server's reply or the local error ("" for a file moved and
  /// for a file or pattern skipped).
  std::string reason;
};

/// Offered (besides Strings) by a FilesTransferred or FileErrors collection that wants the
/// details of each file: MGet and MPut call Detail right after each Add.
class KIVO_API FileDetails {
public:
  virtual ~FileDetails() = default;
  /// text: what was just added; detail: the file it stands for.
  virtual void Detail(const std::string& text, const FileDetail& detail) = 0;
};

} // namespace kivo
