// The file sync service over a socket pair, with a temporary directory as
// the phone's root and its "data" as the one partition: files go in and
// out whole, no path leads out of the partition, and no link is followed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "adb_sync.h"

namespace fs = std::filesystem;

namespace vphone::adb {
namespace {

// Builds the 8-byte header of a request or chunk. Exactly four bytes of `id` are read, so it must
// hold at least that many. The low byte goes first: 65536 is sent as 00 00 01 00.
void put(std::string* out, const char* id, uint32_t v) {
  out->append(id, 4);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The inverse of put() for a number at offset `at`. The caller makes sure that four bytes are
// there. Reading them as unsigned keeps a byte such as 0xff from being sign-extended over the
// others.
uint32_t word(const std::string& s, size_t at) {
  const auto* u = reinterpret_cast<const uint8_t*>(s.data() + at);
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
         static_cast<uint32_t>(u[2]) << 16 | static_cast<uint32_t>(u[3]) << 24;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs serve_sync on its own thread at fds_[1] while the test plays the client at fds_[0], so a
// request larger than the socket's buffer drains while it is still being written.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/adb-sync-XXXXXX";
    // mkdtemp writes the chosen name into its argument, hence the writable array.
    root_ = fs::canonical(mkdtemp(tmpl));
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "secret") << "host secret";
    fs::create_directory_symlink(root_ / "outside", root_ / "data" / "link");
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    phone_root_ = PhoneRoot::of(root_.string());
    // Started last, since the thread uses phone_root_ and the directories from here on.
    service_ = std::thread([this] {
      status_ = serve_sync(fds_[1], fds_[1], phone_root_, partitions_);
      // When the service ends by itself, this gives take() an end of file instead of a wait
      // without end. The descriptor stays open until TearDown has joined the thread.
      shutdown(fds_[1], SHUT_RDWR);
    });
  }
  void TearDown() override {
    // The end of input is what makes serve_sync return. Without it the join would wait forever.
    shutdown(fds_[0], SHUT_WR);
    service_.join();
    close(fds_[0]);
    close(fds_[1]);
    fs::remove_all(root_);
  }

  // The header's length counts `path` alone; `more` carries chunks that already have their own
  // headers.
  void request(const char* id, const std::string& path, const std::string& more = "") {
    std::string out;
    put(&out, id, static_cast<uint32_t>(path.size()));
    out += path + more;
    ASSERT_EQ(write(fds_[0], out.data(), out.size()), static_cast<ssize_t>(out.size()));
  }
  std::string take(size_t n) {
    std::string s(n, '\0');
    size_t got = 0;
    // A stream may hand over fewer bytes than asked. At end of file or on an error the result is
    // short, so callers check its size.
    while (got < n) {
      ssize_t r = read(fds_[0], s.data() + got, n - got);
      if (r <= 0) return s.substr(0, got);
      got += static_cast<size_t>(r);
    }
    return s;
  }
  // RECV: the file's bytes, or "FAIL:" and the message.
  std::string pull(const std::string& path) {
    request("RECV", path);
    std::string data;
    for (;;) {
      std::string h = take(8);
      if (h.size() < 8) return "EOF";
      uint32_t n = word(h, 4);
      if (h.compare(0, 4, "DONE") == 0) return data;
      if (h.compare(0, 4, "FAIL") == 0) return "FAIL:" + take(n);
      data += take(n);
    }
  }
  // SEND of `data` in chunks; "OKAY" or "FAIL:" and the message.
  std::string push(const std::string& path, const std::string& data) {
    std::string chunks;
    // 200000 bytes make three chunks of 65536 and one of 3392. Empty data makes none, only the
    // DONE.
    for (size_t at = 0; at < data.size(); at += kSyncMaxData) {
      std::string part = data.substr(at, kSyncMaxData);
      put(&chunks, "DATA", static_cast<uint32_t>(part.size()));
      chunks += part;
    }
    // Here the number after the id is the file's modification time, not a length, and no bytes
    // follow.
    put(&chunks, "DONE", 1700000000);
    // 33188 is octal 100644: a regular file with permissions 0644.
    request("SEND", path + ",33188", chunks);
    std::string h = take(8);
    if (h.compare(0, 4, "OKAY") == 0) return "OKAY";
    return "FAIL:" + take(word(h, 4));
  }
  uint32_t stat_mode(const std::string& path) {
    request("STAT", path);
    std::string r = take(16);
    // The mode follows the 4-byte id. A short reply gives a value distinct from 0, which stands
    // for a missing file.
    return r.size() == 16 ? word(r, 4) : 0xffffffff;
  }

  fs::path root_;
  PhoneRoot phone_root_;
  const std::vector<std::string> partitions_ = {"/data"};
  int fds_[2];
  std::thread service_;
  int status_ = -1;
};

TEST_F(SyncTest, PushesAndPullsWholeFiles) {
  std::string data;
  // 7 is odd, so the low byte runs through all 256 values, zero and newline included.
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>(i * 7));
  const std::string target = "/data/new/dir/blob";
  const fs::path host = root_ / "data" / "new" / "dir" / "blob";
  EXPECT_EQ(push(target, data), "OKAY");
  EXPECT_EQ(read_file(host), data);
  struct stat st {};
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(pull(target), data);
  EXPECT_EQ(pull("/data//new/./dir/blob"), data);
  EXPECT_TRUE(S_ISREG(stat_mode(target)));
  EXPECT_TRUE(S_ISDIR(stat_mode("/data/new")));
  EXPECT_TRUE(S_ISDIR(stat_mode("/data/")));
  EXPECT_EQ(stat_mode("/data/missing"), 0u);
  // STAT shows a link as a link.
  EXPECT_TRUE(S_ISLNK(stat_mode("/data/link")));
  // Overwriting keeps nothing of the old contents.
  EXPECT_EQ(push(target, "short"), "OKAY");
  EXPECT_EQ(read_file(host), "short");
  // A listing of the partition names its entries, the link as a link.
  request("LIST", "/data");
  std::string names;
  for (;;) {
    // DONE is read at the size of an entry, 20 bytes, with the name's length at offset 16.
    std::string h = take(20);
    if (h.size() < 20 || h.compare(0, 4, "DONE") == 0) break;
    std::string name = take(word(h, 16));
    if (name == "link") {
      EXPECT_TRUE(S_ISLNK(word(h, 4)));
    }
    // The space ends each name, so a search for "new " does not match a longer name that begins
    // with "new".
    names += name + " ";
  }
  EXPECT_NE(names.find("new "), std::string::npos) << names;
  EXPECT_NE(names.find("link "), std::string::npos) << names;
}

TEST_F(SyncTest, NoPathLeadsOutOfThePartitionsNorThroughALink) {
  // A link planted inside the partition, leading inside it.
  fs::create_directories(root_ / "data" / "real");
  std::ofstream(root_ / "data" / "real" / "file") << "inside";
  // This link stays inside the partition, so its refusal cannot come from where it leads.
  fs::create_directory_symlink(root_ / "data" / "real", root_ / "data" / "dir-link");
  fs::create_symlink("real/file", root_ / "data" / "file-link");
  fs::create_symlink(root_ / "outside" / "secret", root_ / "data" / "out-link");
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {"/data/../outside/secret", "outside the phone's partitions"},
      {"/outside/secret", "outside the phone's partitions"},
      {"/", "outside the phone's partitions"},
      {"/data/link/secret", "a link on the way"},
      {"/data/dir-link/file", "a link on the way"},
      {"/data/file-link", "a link on the way"},
      {"/data/out-link", "a link on the way"},
  };
  for (const Case& c : cases) {
    std::string got = pull(c.path);
    EXPECT_EQ(got.rfind("FAIL:", 0), 0u) << c.path << ": " << got;
    EXPECT_NE(got.find(c.why), std::string::npos) << c.path << ": " << got;
    // The chunks are sent along with the request, so a refused push must still be read to its
    // DONE, or the next pull would be answered out of step.
    EXPECT_EQ(push(c.path, "overwritten").rfind("FAIL:", 0), 0u) << c.path;
  }
  // Here the last name does not exist yet, which tests creating a file through a link rather than
  // overwriting one.
  EXPECT_EQ(push("/data/link/planted", "x").rfind("FAIL:", 0), 0u);
  EXPECT_EQ(push("/data/dir-link/planted", "x").rfind("FAIL:", 0), 0u);
  EXPECT_EQ(stat_mode("/data/link/secret"), 0u);
  EXPECT_EQ(stat_mode("/outside/secret"), 0u);
  EXPECT_FALSE(fs::exists(root_ / "outside" / "planted"));
  EXPECT_FALSE(fs::exists(root_ / "data" / "real" / "planted"));
  EXPECT_EQ(read_file(root_ / "outside" / "secret"), "host secret");
  EXPECT_EQ(read_file(root_ / "data" / "real" / "file"), "inside");
  EXPECT_TRUE(fs::is_symlink(root_ / "data" / "file-link"));
  // The service still answers after every refusal.
  EXPECT_EQ(push("/data/fine", "ok"), "OKAY");
  EXPECT_EQ(pull("/data/real/file"), "inside");
}

TEST_F(SyncTest, AnOverlongPathEndsTheService) {
  // One byte over the limit, 1025 in all.
  request("RECV", std::string(kSyncMaxPath + 1, 'a'));
  EXPECT_EQ(take(8), "");  // closed without an answer
}

}  // namespace
}  // namespace vphone::adb
