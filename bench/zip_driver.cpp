// The zip component as a command, for bench/zip_bench.sh:
//   zip_driver zip SOURCE ARCHIVE       packs a file or tree (as a zip transfer would) and saves it
//   zip_driver unzip ARCHIVE DIRECTORY  extracts the archive below the directory
#include "transport/zip/ZipComponent.h"

#include <cstdio>
#include <cstring>
#include <string>

using kivo::transport::ZipArchive;
using kivo::transport::ZipComponent;
using kivo::transport::ZipResult;

namespace {

int report(const ZipResult& result) {
  if (result.ok()) return 0;
  std::fprintf(stderr, "zip_driver: %s\n", result.text.c_str());
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zip_driver zip SOURCE ARCHIVE | unzip ARCHIVE DIRECTORY\n");
    return 2;
  }
  const std::shared_ptr<ZipComponent> zip = ZipComponent::create();
  if (std::strcmp(argv[1], "zip") == 0) {
    std::shared_ptr<ZipArchive> archive;
    zip->get_Archive(&archive);
    if (int failed = report(archive->Add(kivo::Variant(std::string(argv[2])), -1, -1, 0, 0)))
      return failed;
    return report(archive->Save(kivo::Variant(std::string(argv[3])), 0));
  }
  if (std::strcmp(argv[1], "unzip") == 0) return report(zip->Extract(argv[2], argv[3], -1, 0, -1));
  std::fprintf(stderr, "zip_driver: unknown command %s\n", argv[1]);
  return 2;
}
