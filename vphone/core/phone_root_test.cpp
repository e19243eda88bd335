// The phone root against what a hostile program leaves in its file system:
// links to host files and directories, FIFOs, oversized files; and socket
// binding below a state directory deeper than a socket address holds.
#include "phone_root.h"
#include "test_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that is missing or can't be opened reads as "", so comparing with "host secret\n" also
// fails when the file was deleted or emptied.
std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// An existing file is truncated. The stream is a temporary, so the text is flushed and the file
// closed before the next statement runs.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Gives each test a fresh directory with two siblings: state_, which root_ is opened on, and
// host_, which lies outside it and holds one known file. A test plants links from the first to the
// second and then checks that the second is unchanged.
class PhoneRootTest : public testing::Test {
 protected:
  // A fatal failure here skips the test body. The check for an empty top_ comes first, because
  // "state" and "host" would otherwise be created relative to the working directory.
  void SetUp() override {
    top_ = vphone::make_test_dir("phone-root");
    ASSERT_FALSE(top_.empty());
    state_ = top_ / "state";
    host_ = top_ / "host";  // stands for the workstation's own files
    fs::create_directories(state_);
    put(host_ / "secret", "host secret\n");
    std::string error;
    ASSERT_TRUE(root_.open(state_, &error)) << error;
  }
  // Runs even when SetUp failed. remove_all deletes symbolic links themselves, so links still
  // planted at the end are not followed.
  void TearDown() override { fs::remove_all(top_); }

  fs::path top_, state_, host_;
  vphone::PhoneRoot root_;
};

// Each planted link, and what every access through it must leave alone.
TEST_F(PhoneRootTest, PlantedLinksAreRefusedAndNothingOfTheHostIsTouched) {
  struct Case {
    const char* what;
    const char* link;    // made in the state directory
    const char* target;  // relative to the host directory
    const char* path;    // the phone path accessed
  };
  // The link stands at the last step of the path, one step above it, and at the first step. An
  // empty target means the host directory itself, so in the last two cases following the link
  // would really reach host_/secret.
  const Case cases[] = {
      {"file link", "cache/recovery/command", "secret", "/cache/recovery/command"},
      {"directory link", "cache/recovery", "", "/cache/recovery/secret"},
      {"directory link higher up", "cache", "", "/cache/secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left but keeps state_ itself, since root_ was opened on it in
    // SetUp.
    for (const auto& entry : fs::directory_iterator(state_)) fs::remove_all(entry.path());
    fs::create_directories((state_ / c.link).parent_path());
    fs::create_symlink(host_ / c.target, state_ / c.link);

    std::string content, error;
    EXPECT_FALSE(root_.read_file(c.path, &content, &error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_EQ(content, "");

    // Writing goes into the phone (replacing a final link) or is refused.
    root_.write_file(c.path, "written by vphone\n", 0644, &error);
    EXPECT_EQ(slurp(host_ / "secret"), "host secret\n");

    // Removing takes the link away, never what it points to.
    root_.remove(c.path, &error);
    root_.remove_all("/cache", &error);
    EXPECT_EQ(slurp(host_ / "secret"), "host secret\n");
    EXPECT_TRUE(fs::exists(host_ / "secret"));
  }
}

// One link lies directly in the partition and one inside a subdirectory, so both the top level and
// the recursion are covered. /data itself has to survive: fs::is_empty throws for a path that
// doesn't exist.
TEST_F(PhoneRootTest, ClearingAPartitionRemovesLinksInsteadOfFollowingThem) {
  put(state_ / "data" / "app" / "file", "x");
  fs::create_symlink(host_, state_ / "data" / "app" / "to-host");
  fs::create_symlink(host_ / "secret", state_ / "data" / "secret-link");
  std::string error;
  ASSERT_TRUE(root_.clear_dir("/data", &error)) << error;
  EXPECT_TRUE(fs::is_empty(state_ / "data"));
  EXPECT_EQ(slurp(host_ / "secret"), "host secret\n");
}

TEST_F(PhoneRootTest, ListsADirectoryAndRefusesALinkInItsPlaceOrOnTheWay) {
  // Created out of alphabetical order, so the comparison below also checks sorting. The link is
  // reported by its name like any other entry.
  put(state_ / "system" / "lib" / "hw" / "sensors.b.so", "");
  put(state_ / "system" / "lib" / "hw" / "camera.a.so", "");
  fs::create_symlink(host_, state_ / "system" / "lib" / "hw" / "to-host");
  std::vector<std::string> names;
  std::string error;
  ASSERT_TRUE(root_.list_dir("/system/lib/hw", &names, &error)) << error;
  EXPECT_EQ(names, (std::vector<std::string>{"camera.a.so", "sensors.b.so", "to-host"}));
  // A directory that isn't there counts as success with an empty list, and the three names from
  // the call before must be gone.
  EXPECT_TRUE(root_.list_dir("/system/lib/none", &names, &error)) << error;
  EXPECT_TRUE(names.empty());

  // The host directory's names never come back, whichever step is the link.
  put(host_ / "camera.host.so", "");
  // With the link at "system" or "system/lib" the rest of the path doesn't exist under host_. The
  // answer must still be "refused", not the empty success that a missing directory gets above.
  for (const char* link : {"system/lib/hw", "system/lib", "system"}) {
    SCOPED_TRACE(link);
    fs::remove_all(state_ / "system");
    fs::create_directories((state_ / link).parent_path());
    fs::create_symlink(host_, state_ / link);
    // Filled beforehand so that the emptiness check proves a refused call clears the list.
    names = {"left over"};
    EXPECT_FALSE(root_.list_dir("/system/lib/hw", &names, &error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_TRUE(names.empty());
  }
}

TEST_F(PhoneRootTest, ReadsOnlyRegularFilesOfBoundedSize) {
  fs::create_directories(state_ / "cache");
  // Nobody opens the other end, so an ordinary blocking open for reading would hang the test here.
  ASSERT_EQ(mkfifo((state_ / "cache" / "fifo").c_str(), 0644), 0);
  put(state_ / "cache" / "big", std::string(2000, 'x'));
  put(state_ / "cache" / "small", "two\nlines\n");
  std::string content, error;
  EXPECT_FALSE(root_.read_file("/cache/fifo", &content, &error));  // returns, does not block
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  // The last argument is the size limit: 2000 bytes against 1000 fails. The other calls use the
  // default limit.
  EXPECT_FALSE(root_.read_file("/cache/big", &content, &error, 1000));
  EXPECT_TRUE(root_.read_file("/cache/small", &content, &error)) << error;
  EXPECT_EQ(content, "two\nlines\n");
  EXPECT_FALSE(root_.read_file("/cache/../host/secret", &content, &error));
}

TEST_F(PhoneRootTest, WritesMakeParentsAndLinksReplaceWhatWasThere) {
  std::string error;
  ASSERT_TRUE(root_.write_file("/productinfo/a/b.txt", "text", 0600, &error)) << error;
  EXPECT_EQ(slurp(state_ / "productinfo" / "a" / "b.txt"), "text");
  EXPECT_EQ(fs::status(state_ / "productinfo" / "a" / "b.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(root_.make_link("/dev/pts/3", "/dev/stty_w1", &error)) << error;
  ASSERT_TRUE(root_.make_link("/dev/pts/4", "/dev/stty_w1", &error)) << error;
  // Reads the text of the link, so /dev/pts/4 need not exist. The second make_link must have
  // replaced the first.
  EXPECT_EQ(fs::read_symlink(state_ / "dev" / "stty_w1"), "/dev/pts/4");
  // Exactly one entry in /dev means that replacing the link left no temporary name beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(state_ / "dev"), fs::directory_iterator()), 1);
}

// sun_path holds 108 bytes on Linux and the directory alone is at least 200 long, so the full path
// of the socket could never be passed to bind() or connect().
TEST_F(PhoneRootTest, SocketsBindBelowADeepStateDirectory) {
  fs::path deep = top_;
  while (deep.string().size() < 200) deep /= "a-rather-long-directory-name";
  fs::create_directories(deep);
  vphone::PhoneRoot root;
  std::string error;
  ASSERT_TRUE(root.open(deep, &error)) << error;
  // Closing a bound socket leaves its name in the file system, and a plain bind() to an existing
  // name fails with EADDRINUSE.
  for (int round = 0; round < 2; ++round) {  // the second replaces the first's socket
    int fd = root.bind_socket("/dev/socket/property_service", SOCK_STREAM, 0666, &error);
    ASSERT_GE(fd, 0) << error;
    struct stat st;
    ASSERT_TRUE(root.stat("/dev/socket/property_service", &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // bind() by itself leaves the mode to the umask; the caller must get exactly the mode it asked
    // for.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    int dir = root.open_dir("/dev/socket", false, &error);
    ASSERT_GE(dir, 0) << error;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Reaches the socket through the open directory's descriptor, which keeps the address short.
    // dir therefore has to stay open until connect() is done.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/property_service", dir);
    int client = socket(AF_UNIX, SOCK_STREAM, 0);
    // Nothing here calls listen(), and connecting to a stream socket that isn't listening is
    // refused, so success shows that bind_socket returns a listening socket.
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(client);
    close(dir);
    close(fd);
  }
  // A link or a plain file in its place is not replaced.
  fs::create_symlink(host_ / "secret", deep / "dev" / "socket" / "planted");
  EXPECT_LT(root.bind_socket("/dev/socket/planted", SOCK_STREAM, 0666, &error), 0);
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
  put(deep / "dev" / "socket" / "file", "x");
  EXPECT_LT(root.bind_socket("/dev/socket/file", SOCK_DGRAM, 0666, &error), 0);
  EXPECT_EQ(slurp(host_ / "secret"), "host secret\n");
}

}  // namespace
