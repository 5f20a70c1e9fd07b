// ListEntries and ListEntry: a parsed directory listing.
#pragma once

#include <kivoftp/Constants.h>
#include <kivoftp/Status.h>
#include <kivoftp/Variant.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo {

/// One entry line of a listing. Setting Text parses it (Unix, DOS or other format).
class ListEntry : public Object {
public:
  ListEntry();
  ~ListEntry() override;

  Status get_Name(std::string* out) const;
  Status get_Type(std::string* out) const;
  /// Decimal-coded mode: rwxr-xr-x reads 755.
  Status get_Permissions(int32_t* out) const;
  Status get_Directory(std::string* out) const;
  Status get_Owner(std::string* out) const;
  Status get_GroupName(std::string* out) const;
  /// Low 31 bits of the size; SizeHigh holds size >> 31.
  Status get_Size(int32_t* out) const;
  Status get_SizeHigh(int32_t* out) const;
  Status get_TimeStamp(std::string* out) const;
  Status get_Links(int32_t* out) const;
  Status get_Destination(std::string* out) const;
  Status get_Text(std::string* out) const;
  Status put_Text(const std::string& text);
  /// The format recognised for Text (formatOther until a non-empty Text is parsed).
  FtpFormatConstants format() const;
  /// The full 64-bit size.
  int64_t size64() const;

  struct Fields;

private:
  std::unique_ptr<Fields> fields_;
};

/// A collection of ListEntry objects, one per entry line of its Text.
class ListEntries : public Object {
public:
  ListEntries();
  ~ListEntries() override;

  Status get_Text(std::string* out) const;
  /// Replaces the text and re-parses; an empty text clears the collection.
  Status put_Text(const std::string& text);
  Status get_Count(int32_t* out) const;
  Status get_Format(FtpFormatConstants* out) const;
  /// Sets Format without touching Text or entries (the Ftp object does this at Login).
  void setFormat(FtpFormatConstants format);
  /// A snapshot of the entries in list order; later changes of the collection do not affect it.
  Status get__NewEnum(std::vector<std::shared_ptr<ListEntry>>* out) const;
  /// Entry by 1-based number (a number or a string holding one); kInvalidArgument otherwise.
  Status Item(const Variant& index, std::shared_ptr<ListEntry>* out) const;
  /// Appends text and re-parses the whole Text (Format and directory prefix carry over).
  Status Append(const std::string& listing);

  struct State;

private:
  std::unique_ptr<State> state_;
};

} // namespace kivo
