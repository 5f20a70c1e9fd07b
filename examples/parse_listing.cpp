// Reads a directory listing from stdin and prints the parsed fields of each entry, one a
// line: format, type, permissions, links, owner, group, size, time stamp, directory, name
// and, for a symbolic link, its target.
//
//   ls -l | parse_listing
//   curl -s ftp://host/pub/ | parse_listing [--code-page ISO-8859-1]
#include <kivoftp/CodePage.h>
#include <kivoftp/ListEntries.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* formatName(kivo::FtpFormatConstants format) {
  switch (format) {
  case kivo::formatUnix:
    return "unix";
  case kivo::formatDos:
    return "dos";
  case kivo::formatOther:
    break;
  }
  return "other";
}

void printEntry(const kivo::ListEntry& entry) {
  std::string type, owner, group, stamp, directory, name, destination;
  int32_t permissions = 0, links = 0;
  entry.get_Type(&type);
  entry.get_Owner(&owner);
  entry.get_GroupName(&group);
  entry.get_TimeStamp(&stamp);
  entry.get_Directory(&directory);
  entry.get_Name(&name);
  entry.get_Destination(&destination);
  entry.get_Permissions(&permissions);
  entry.get_Links(&links);
  std::cout << formatName(entry.format()) << '\t' << (type.empty() ? "?" : type) << '\t'
            << permissions << '\t' << links << '\t' << owner << '\t' << group << '\t'
            << entry.size64() << '\t' << stamp << '\t' << directory << '\t' << name;
  if (!destination.empty()) std::cout << " -> " << destination;
  std::cout << '\n';
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--code-page") == 0) {
    if (kivo::failed(kivo::setCodePage(argv[2]))) {
      std::cerr << "unknown code page: " << argv[2] << '\n';
      return 2;
    }
  } else if (argc != 1) {
    std::cerr << "usage: " << argv[0] << " [--code-page NAME] < listing\n";
    return 2;
  }

  const std::string text((std::istreambuf_iterator<char>(std::cin)),
                         std::istreambuf_iterator<char>());
  kivo::ListEntries listing;
  listing.put_Text(text);

  std::vector<std::shared_ptr<kivo::ListEntry>> entries;
  listing.get__NewEnum(&entries);
  for (const auto& entry : entries)
    printEntry(*entry);

  int32_t count = 0;
  kivo::FtpFormatConstants format = kivo::formatOther;
  listing.get_Count(&count);
  listing.get_Format(&format);
  std::cerr << count << " entries, last format " << formatName(format) << '\n';
  return 0;
}
