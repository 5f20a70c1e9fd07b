// The local side of kivoftp's transfers: checks before connecting, the files a download
// writes (never through a planted link), line ends in both directions, the netrc warning.
#include "Credentials.h"
#include "DescriptorStream.h"
#include "LocalFiles.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace kivoftp {
namespace {

using kivo::test::readTextFile;
using kivo::test::TemporaryDirectory;
using kivo::test::writeTextFile;

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(LocalFiles, ChecksBeforeConnectingSayWhatIsWrong) {
  TemporaryDirectory dir;
  ASSERT_TRUE(writeTextFile(dir / "file", "x"));
  std::filesystem::create_directory(dir / "sub");
  EXPECT_EQ(checkCanCreate(dir / "new"), "");
  EXPECT_EQ(checkCanCreate(dir / "nodir/x"),
            "cannot write " + dir / "nodir/x" + ": No such file or directory");
  EXPECT_EQ(checkCanCreate(dir / "file/x"), "cannot write " + dir / "file/x" + ": Not a directory");
  EXPECT_EQ(checkCanCreate(dir / "sub"), "cannot write " + dir / "sub" + ": Is a directory");
  EXPECT_EQ(checkCanRead(dir / "file"), "");
  EXPECT_EQ(checkCanRead("-"), "");
  EXPECT_EQ(checkCanRead(dir / "none"),
            "cannot read " + dir / "none" + ": No such file or directory");
  EXPECT_EQ(checkCanRead(dir / "sub"), "cannot read " + dir / "sub" + ": not a regular file");
  EXPECT_FALSE(namesTerminal(dir / "file"));
  EXPECT_FALSE(namesTerminal("/dev/null"));
}

TEST(LocalFiles, ADownloadNeverWritesThroughALinkItWasNotToldOf) {
  TemporaryDirectory dir;
  ASSERT_TRUE(writeTextFile(dir / "victim", "keep"));
  std::filesystem::create_symlink(dir / "victim", dir / "link");
  auto refused = planDownloadPlace(dir / "link", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "a symbolic link is in the way; name the target with -o to write through it");
  auto linkOpened = openDownloadFile(dir / "link", false, false);
  ASSERT_FALSE(linkOpened);
  EXPECT_EQ(linkOpened.error(), refused.error());
  EXPECT_EQ(readTextFile(dir / "victim"), "keep");

  // Named with -o, the link leads to the target, which the part beside it replaces.
  auto followed = planDownloadPlace(dir / "link", true);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->target, dir / "victim");
  EXPECT_EQ(followed->part, dir / "victim.part");
  auto part = openDownloadFile(followed->part, false, false);
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(::write(*part, "new", 3), 3);
  EXPECT_EQ(readTextFile(dir / "victim"), "keep") << "the target stays until the part is placed";
  ::fchmod(*part, 0600);
  ::chmod((dir / "victim").c_str(), 0640);
  EXPECT_EQ(placeDownload(*followed, *part), "");
  ::close(*part);
  EXPECT_EQ(readTextFile(dir / "victim"), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link")) << "the link itself stays";
  struct stat info {};
  ASSERT_EQ(::stat((dir / "victim").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "with the permissions of the file it replaced";
  EXPECT_FALSE(std::filesystem::exists(dir / "victim.part"));

  // A part that is a link is never written through.
  std::filesystem::create_symlink(dir / "victim", dir / "fresh.part");
  EXPECT_FALSE(openDownloadFile(dir / "fresh.part", false, false));
  EXPECT_EQ(readTextFile(dir / "victim"), "new");

  ASSERT_TRUE(writeTextFile(dir / "part", "abc"));
  auto resumed = openDownloadFile(dir / "part", true, false);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(::write(*resumed, "def", 3), 3);
  ::close(*resumed);
  EXPECT_EQ(readTextFile(dir / "part"), "abcdef");
  EXPECT_EQ(regularFileSize(dir / "part"), 6);
  EXPECT_EQ(regularFileSize(dir / "fresh.part"), -1) << "a link is no regular file";

  // A device is written directly: no part beside it.
  auto device = planDownloadPlace("/dev/null", true);
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(device->target, "/dev/null");
  EXPECT_EQ(device->part, "");
}

TEST(LocalFiles, AnAsciiUploadSendsCrLfForEveryLf) {
  TemporaryDirectory dir;
  const std::string text = "a\nb\r\nc\r\rd\n\n" + std::string(70000, 'x') + "\n";
  ASSERT_TRUE(writeTextFile(dir / "t", text));
  const int source = ::open((dir / "t").c_str(), O_RDONLY);
  ASSERT_GE(source, 0);
  auto copy = crlfCopy(source);
  ::close(source);
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(readAll(*copy), "a\r\nb\r\nc\r\rd\r\n\r\n" + std::string(70000, 'x') + "\r\n");
  ::close(*copy);
}

TEST(DescriptorStream, WritesLocalLineEndsAcrossChunks) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  {
    DescriptorStream stream(pipe[1], true, true);
    size_t written = 0;
    for (const std::string chunk : {"one\r", "\ntwo\r\nlone\rcr\r", "\r", "\n", "end\r"}) {
      ASSERT_EQ(
          stream.Write(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), &written), 0u);
      EXPECT_EQ(written, chunk.size());
    }
    EXPECT_EQ(stream.received(), 24);
    EXPECT_EQ(stream.flush(), 0u);
  }
  EXPECT_EQ(readAll(pipe[0]), "one\ntwo\nlone\rcr\r\nend\r");
  ::close(pipe[0]);
}

TEST(DescriptorStream, PassesBinaryDataUnchangedAndReportsAFailedWrite) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  DescriptorStream stream(pipe[1], false, false);
  const std::string bytes("a\r\nb\0c", 6);
  size_t written = 0;
  ASSERT_EQ(stream.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &written),
            0u);
  ::close(pipe[1]);
  EXPECT_EQ(readAll(pipe[0]), bytes);
  ::close(pipe[0]);
  EXPECT_TRUE(kivo::failed(
      stream.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &written)));
  EXPECT_NE(stream.writeError(), 0);
}

TEST(Netrc, WarnsWhenOthersMayReadTheFile) {
  TemporaryDirectory dir;
  ASSERT_TRUE(writeTextFile(dir / "netrc", "machine h login u password p\n", 0640));
  EXPECT_EQ(netrcPermissionWarning(dir / "netrc"),
            dir / "netrc" + " can be read by others (mode 0640): its passwords are not secret; " +
                "chmod 600 " + dir / "netrc");
  ::chmod((dir / "netrc").c_str(), 0600);
  EXPECT_EQ(netrcPermissionWarning(dir / "netrc"), "");
  EXPECT_EQ(netrcPermissionWarning(dir / "absent"), "");
}

} // namespace
} // namespace kivoftp
