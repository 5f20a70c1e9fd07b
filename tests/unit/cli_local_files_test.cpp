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
  auto refused = openDownload(dir / "link", false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "a symbolic link is in the way; name the target with -o to write through it");
  EXPECT_EQ(readTextFile(dir / "victim"), "keep");

  auto followed = openDownload(dir / "link", true, false);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_FALSE(followed->created);
  EXPECT_EQ(::write(followed->fd, "new", 3), 3);
  ::close(followed->fd);
  EXPECT_EQ(readTextFile(dir / "victim"), "new");

  auto fresh = openDownload(dir / "fresh", false, false);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(fresh->created);
  ::close(fresh->fd);

  ASSERT_TRUE(writeTextFile(dir / "part", "abc"));
  auto resumed = openDownload(dir / "part", false, true);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(::write(resumed->fd, "def", 3), 3);
  ::close(resumed->fd);
  EXPECT_EQ(readTextFile(dir / "part"), "abcdef");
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
