#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/stream.h"
#include "core/platform/device.h"
#include "core/platform/ini.h"
#include "core/platform/last_error.h"
#include "tests/support/scratch_dir.h"

namespace {

// A named pipe where an image or a settings file is expected: opening one for reading waits for
// a writer that never comes. Checked in a child that an alarm ends should it hang.
TEST(SpecialFiles, NamedPipeIsRefusedWithoutWaiting) {
  TScratchDir dir;
  const std::string fifo = dir / "pipe.img";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);
    TReadOnlyDevice device;
    if (device.Open(fifo) || GetLastError() != ERROR_NOT_SUPPORTED) ::_exit(1);
    if (IniReadString(fifo, u"a", u"b", u"dflt", 1024) != u"dflt") ::_exit(2);
    if (TFileStream::Open(fifo)) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung on the pipe";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stream whose read fails leaves the reason as the thread's last error for its caller's message.
TEST(FileStream, AFailedReadLeavesItsError) {
  TScratchDir dir;
  const std::string path = dir / "w";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  auto stream = TFileStream::FromDescriptor(fd, true);
  ASSERT_EQ(stream->Write("abc", 3), 3);
  SetLastError(0);
  char buf[4];
  EXPECT_EQ(stream->Read(buf, 3), 0);
  EXPECT_EQ(GetLastError(), uint32_t(ERROR_INVALID_HANDLE));
}

}  // namespace
