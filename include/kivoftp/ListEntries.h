// ListEntries and ListEntry: a parsed directory listing.
#pragma once

#include <kivoftp/Constants.h>
#include <kivoftp/Export.h>
#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo {

namespace listing {
class ListingStore;
}

/// One entry line of a listing. Setting Text parses it (Unix, DOS or other format).
class KIVO_API ListEntry : public Object {
public:
  /// The fields of an entry kept by its collection (defined with the implementation).
  struct Fields;

  /// An entry with every field empty, numbers 0 and format formatOther.
  ListEntry();
  /// An entry that reads fields kept elsewhere (by its collection), which outlive it.
  explicit ListEntry(const Fields* shared);
  ~ListEntry() override;

  /// File name.
  Status get_Name(std::string* out) const;
  /// Unix: the type letter ("d", "-", "l", ...); DOS: "d" or "-"; other formats: empty.
  Status get_Type(std::string* out) const;
  /// Decimal-coded mode: rwxr-xr-x reads 755.
  Status get_Permissions(int32_t* out) const;
  /// The directory named by the heading line above the entry (empty without one).
  Status get_Directory(std::string* out) const;
  /// Owner column (Unix only).
  Status get_Owner(std::string* out) const;
  /// Group column (Unix only).
  Status get_GroupName(std::string* out) const;
  /// Low 31 bits of the size; SizeHigh holds size >> 31.
  Status get_Size(int32_t* out) const;
  /// Size >> 31.
  Status get_SizeHigh(int32_t* out) const;
  /// The date and time columns as they stand in the line, blanks included.
  Status get_TimeStamp(std::string* out) const;
  /// Link count (Unix only; 0 when the line has no link column).
  Status get_Links(int32_t* out) const;
  /// Target of a symbolic link (Unix only).
  Status get_Destination(std::string* out) const;
  /// The entry's text exactly as set.
  Status get_Text(std::string* out) const;
  /// Resets every field and fills them by parsing the text.
  Status put_Text(const std::string& text);
  /// The format recognised for Text (formatOther until a non-empty Text is parsed).
  FtpFormatConstants format() const;
  /// The full 64-bit size.
  int64_t size64() const;

private:
  friend class listing::ListingStore;
  /// put_Text of a listing's entry: utf8Names parses and converts in UTF-8 whatever the
  /// library's code page.
  Status putText(const std::string& text, bool utf8Names);
  /// Text and fields of an entry whose Text was put on it.
  struct Owned;
  /// The fields as text views, whichever storage holds them.
  struct View;
  View view() const;

  /// The collection's fields, until a Text put gives the entry fields of its own.
  const Fields* shared_ = nullptr;
  std::unique_ptr<Owned> owned_;
};

/// A collection of ListEntry objects, one per entry line of its Text.
class KIVO_API ListEntries : public Object {
public:
  /// An empty collection: Count 0, Text empty, Format formatOther.
  ListEntries();
  ~ListEntries() override;

  /// The unparsed listing text.
  Status get_Text(std::string* out) const;
  /// Replaces the text and re-parses; an empty text clears the collection.
  Status put_Text(const std::string& text);
  /// Replaces Text with listing bytes in the library's code page (in UTF-8 with utf8Names: a
  /// server that names its files so) and parses them; Text reads them converted.
  Status assignCodePageBytes(std::string bytes, bool utf8Names = false);
  /// Replaces Text with the bytes of a machine listing (MLSD, RFC 3659) in the library's code
  /// page (in UTF-8 with utf8Names) and makes one entry per entry line, "fact=value;" facts then a
  /// space and the name (the cdir and pdir entries, the listed directory and its parent, make none;
  /// neither do lines that are no entry). Each entry's fields: Name, everything after the space
  /// (blanks and ";" included); Type "-" for type=file, "d" for dir, "l" for OS.unix=slink (or
  /// symlink), empty for other types; Size from size (sizd for a directory without one);
  /// TimeStamp the modify fact in UTC as "YYYY-MM-DD HH:MM:SS" (fraction digits after "."
  /// kept), empty without one; Permissions the decimal-coded UNIX.mode ("0644" reads 644);
  /// Owner and GroupName from UNIX.ownername / UNIX.groupname, else UNIX.owner / UNIX.group,
  /// else UNIX.uid / UNIX.gid; Destination the link target the type names after ":"; Text the
  /// line as received (its CR kept). Directory stays empty, Links 0, Format formatOther; facts
  /// in any case, unknown ones are left in Text. Append and a Text put parse as a LIST text.
  Status assignMachineListing(std::string bytes, bool utf8Names = false);
  /// Number of entries.
  Status get_Count(int32_t* out) const;
  /// Format of the last entry line parsed (formatOther after construction and Text put).
  Status get_Format(FtpFormatConstants* out) const;
  /// Sets Format without touching Text or entries (the Ftp object does this at Login).
  void setFormat(FtpFormatConstants format);
  /// A snapshot of the entries in list order; later changes of the collection do not affect it.
  Status get__NewEnum(std::vector<std::shared_ptr<ListEntry>>* out) const;
  /// Entry by 1-based number (a number or a string holding one); kInvalidArgument otherwise.
  Status Item(const Variant& index, std::shared_ptr<ListEntry>* out) const;
  /// Appends text and re-parses the whole Text (Format and directory prefix carry over).
  Status Append(const std::string& listing);

  /// The collection's state (defined with the implementation).
  struct State;

private:
  std::unique_ptr<State> state_;
};

} // namespace kivo
