// The log daemon over its real sockets: writers' datagrams in, readers'
// streams out, the boot boundary, the memory bound, and what the daemon
// does with datagrams that are not log lines.
#include "log_daemon.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "wire.h"

using namespace std::chrono_literals;
using vphone::LogDaemon;
using vphone::PhoneRoot;
using vphone::LogLine;

namespace {

// The default time is fixed so that the layout tests can spell out the stamps they expect:
// 123456789 ns prints as .123.
LogLine make_line(int pid, int tid, int priority, const std::string& tag, const std::string& text,
                  int64_t sec = 1797798784, int32_t nsec = 123456789) {
  LogLine l;
  l.sec = sec;
  l.nsec = nsec;
  l.pid = pid;
  l.tid = tid;
  l.priority = priority;
  l.tag = tag;
  l.text = text;
  return l;
}

// For SOCK_DGRAM, connect() fixes the peer, so later send() calls need no address. The path must
// fit sun_path, since snprintf cuts a longer one. Returns -1 with nothing left open when nobody is
// bound there.
int connect_to(const std::string& path, int type) {
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A reader connection that collects records with a receive time-out.
struct Reader {
  int fd = -1;
  // A failed connection leaves fd at -1. The five-second limit turns a daemon that never answers
  // into a failed expectation rather than a hung test. The request goes out as given, so the
  // caller supplies the newline.
  Reader(const std::string& path, const char* request) {
    fd = connect_to(path, SOCK_STREAM);
    if (fd >= 0) {
      timeval tv{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      send(fd, request, std::strlen(request), MSG_NOSIGNAL);
    }
  }
  ~Reader() {
    if (fd >= 0) close(fd);
  }
  // A stream may deliver a record in pieces, hence the loop. End of stream, time-out and error all
  // give false, and bytes already taken are lost, so the connection is out of step with the
  // records afterwards.
  bool read_exact(char* p, size_t n) {
    size_t got = 0;
    while (got < n) {
      ssize_t r = recv(fd, p + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  // The next line, or false at end of stream or after the time-out.
  bool next(LogLine* line) {
    // Each record follows a four-byte length in host byte order, the way serve_reader() copies it
    // out of a uint32_t.
    uint32_t size;
    if (!read_exact(reinterpret_cast<char*>(&size), sizeof size)) return false;
    std::vector<char> body(size);
    if (!read_exact(body.data(), size)) return false;
    return vphone::decode_log_record(body.data(), size, line);
  }
  // Meant for requests that the daemon ends itself. On a follower it would return only after the
  // receive time-out, which looks the same here as a closed stream.
  std::vector<std::string> texts_until_end() {
    std::vector<std::string> out;
    LogLine l;
    while (next(&l)) out.push_back(l.text);
    return out;
  }
};

class LogDaemonTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name over the X's, so it needs the string's own writable buffer.
    std::string tmpl = testing::TempDir() + "/logd-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::string error;
    // The phone's root is the temporary directory, so "/socket" becomes dir_ + "/socket" on the
    // host. The daemon must be up before the writer connects, because connecting needs a bound
    // socket.
    ASSERT_TRUE(daemon_.start(PhoneRoot::of(dir_), "/socket", &error)) << error;
    writer_ = connect_to(dir_ + "/socket/logdw", SOCK_DGRAM);
    ASSERT_GE(writer_, 0);
  }
  // stop() comes before the rmdir calls because it removes the socket files, and rmdir() takes
  // only empty directories. A test that has already stopped the daemon is fine: a second stop()
  // returns at once.
  void TearDown() override {
    if (writer_ >= 0) close(writer_);
    daemon_.stop();
    rmdir((dir_ + "/socket").c_str());
    rmdir(dir_.c_str());
  }
  // One call sends one datagram, and an empty string still sends one of length zero. The socket
  // blocks while the daemon's queue is full, so a burst slows the test down instead of losing
  // lines.
  void send_raw(const std::string& datagram) {
    ASSERT_EQ(send(writer_, datagram.data(), datagram.size(), 0),
              static_cast<ssize_t>(datagram.size()));
  }
  void send_line(const LogLine& l) { send_raw(vphone::encode_log_record(l)); }
  // Datagrams are handled on the daemon's thread, so a test must wait for its last line before it
  // looks at the store. The text has to match exactly, trailing newline included; the result is
  // the line's absolute index, or -1 after five seconds.
  long wait_text(const std::string& text, size_t from = 0) {
    return daemon_.wait_for([&](const LogLine& l) { return l.text == text; }, from, 5s);
  }
  std::string reader_path() const { return dir_ + "/socket/logdr"; }

  std::string dir_;
  LogDaemon daemon_;
  int writer_ = -1;
};

TEST_F(LogDaemonTest, KeepsEachLineWithTimePidTidPriorityAndTag) {
  send_line(make_line(1234, 1240, 3, "FACTORY", "main: start\n", 1797798784, 5000000));
  send_line(make_line(77, 78, 6, "RIL", "no modem"));
  // Both lines go through one socket and are stored in order, so once the second is there the
  // first is too.
  ASSERT_GE(wait_text("no modem"), 0);
  std::vector<LogLine> lines = daemon_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].sec, 1797798784);
  EXPECT_EQ(lines[0].nsec, 5000000);
  EXPECT_EQ(lines[0].pid, 1234);
  EXPECT_EQ(lines[0].tid, 1240);
  EXPECT_EQ(lines[0].priority, 3);
  EXPECT_EQ(lines[0].tag, "FACTORY");
  EXPECT_EQ(lines[0].text, "main: start\n");
  EXPECT_EQ(lines[1].pid, 77);
  EXPECT_EQ(lines[1].priority, 6);
  EXPECT_EQ(lines[1].tag, "RIL");
  EXPECT_EQ(daemon_.size(), 2u);
  EXPECT_EQ(daemon_.lines(1).size(), 1u);
}

TEST_F(LogDaemonTest, MalformedDatagramsAreDroppedAndCounted) {
  std::string good = vphone::encode_log_record(make_line(1, 2, 3, "T", "fine"));
  std::string bad_magic = good;
  bad_magic[0] ^= 0x55;
  // The header is genuine but no NUL follows it, so the decoder finds no end to the tag.
  std::string no_terminator = good.substr(0, sizeof(vphone_wire::LogHeader)) + "TAGWITHOUTEND";
  // 1000000000 is one past the largest valid nanosecond value, 999999999.
  std::string bad_nsec =
      vphone::encode_log_record(make_line(1, 2, 3, "T", "x", 1797798784, 1000000000));
  // The text alone fills the payload limit; the one-byte tag and its terminator bring the payload
  // to two over. That is one byte more than the buffer serve() allocates, so drain_writer()
  // refuses it by its size before decoding.
  std::string oversized = vphone::encode_log_record(
      make_line(1, 2, 3, "T", std::string(vphone_wire::kLogMaxPayload, 'x')));
  const std::string cases[] = {
      "",                                                   // empty
      good.substr(0, 10),                                   // shorter than the header
      good.substr(0, sizeof(vphone_wire::LogHeader)),       // header only, no tag
      bad_magic, no_terminator, bad_nsec, oversized,
  };
  // "after" is sent last on the same socket, so its arrival means every bad datagram has been
  // dealt with and the count is final.
  for (const std::string& c : cases) send_raw(c);
  send_line(make_line(1, 2, 3, "T", "after"));
  ASSERT_GE(wait_text("after"), 0);
  EXPECT_EQ(daemon_.malformed(), std::size(cases));
  ASSERT_EQ(daemon_.lines().size(), 1u);
  EXPECT_EQ(daemon_.lines()[0].text, "after");
}

TEST_F(LogDaemonTest, TextEndsAtANulAndAnEmptyTagIsKept) {
  std::string datagram = vphone::encode_log_record(make_line(1, 2, 4, "", "visible"));
  // The explicit length of 7 (the NUL and six letters) is needed because a plain C string would
  // end at the NUL and add nothing.
  datagram += std::string("\0hidden", 7);
  send_raw(datagram);
  ASSERT_GE(wait_text("visible"), 0);
  EXPECT_EQ(daemon_.lines()[0].tag, "");
}

TEST_F(LogDaemonTest, DumpReaderGetsEverySoFarThenTheEnd) {
  daemon_.add(4, "vphone", "one");
  daemon_.add(4, "vphone", "two");
  Reader reader(reader_path(), "dump\n");
  ASSERT_GE(reader.fd, 0);
  EXPECT_EQ(reader.texts_until_end(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(LogDaemonTest, FollowReaderSeesOldLinesThenNewOnes) {
  daemon_.add(4, "vphone", "old");
  Reader reader(reader_path(), "follow\n");
  ASSERT_GE(reader.fd, 0);
  LogLine l;
  // Reading "old" first shows that the follower is being served. The next line then reaches it
  // either on its next pass through the store or, if it has gone idle, through the waker.
  ASSERT_TRUE(reader.next(&l));
  EXPECT_EQ(l.text, "old");
  send_line(make_line(9, 9, 3, "FACTORY", "new"));
  ASSERT_TRUE(reader.next(&l));
  EXPECT_EQ(l.text, "new");
  EXPECT_EQ(l.pid, 9);
  EXPECT_EQ(l.tag, "FACTORY");
}

TEST_F(LogDaemonTest, UnknownOrMissingRequestIsClosedWithoutLines) {
  daemon_.add(4, "vphone", "kept");
  // "dumpfollow" checks that the whole request line is compared, not just its beginning.
  for (const char* request : {"tail\n", "dumpfollow\n", ""}) {
    Reader reader(reader_path(), request);
    // Closing the sending side makes the daemon's recv() return 0, so it gives up at once instead
    // of waiting out its two-second request limit.
    if (request[0] == '\0') shutdown(reader.fd, SHUT_WR);  // says nothing at all
    EXPECT_TRUE(reader.texts_until_end().empty()) << request;
  }
  Reader good(reader_path(), "dump\n");
  EXPECT_EQ(good.texts_until_end(), std::vector<std::string>{"kept"});
}

TEST_F(LogDaemonTest, NewBootHidesEarlierLinesFromReadersButNotFromVphone) {
  daemon_.add(4, "vphone", "first boot");
  Reader old_follower(reader_path(), "follow\n");
  LogLine l;
  // This read has to come before new_boot(). It proves that the follower has taken its starting
  // point at index 0; otherwise it could start after the boundary and never see "first boot".
  ASSERT_TRUE(old_follower.next(&l));
  daemon_.new_boot();
  daemon_.add(4, "vphone", "second boot");
  Reader reader(reader_path(), "dump\n");
  EXPECT_EQ(reader.texts_until_end(), std::vector<std::string>{"second boot"});
  std::vector<LogLine> all = daemon_.lines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].text, "first boot");
  // A reader of the earlier boot still gets what follows.
  ASSERT_TRUE(old_follower.next(&l));
  EXPECT_EQ(l.text, "second boot");
}

// Regression guard: a reader that never reads must not hold up the writers
// or the other readers once its socket buffer is full.
TEST_F(LogDaemonTest, StalledReaderBlocksNeitherWritersNorOtherReaders) {
  Reader stalled(reader_path(), "follow\n");
  int small = 4096;
  setsockopt(stalled.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string text(900, 'x');
  // 4000 lines of a little over 900 bytes come to about 3.6 MB, which is under both the line and
  // the byte bound. Nothing is trimmed, so the dump below can expect every line.
  const int kLines = 4000;  // several megabytes: far beyond any socket buffer
  for (int i = 0; i < kLines; ++i) send_line(make_line(1, 1, 3, "T", text + std::to_string(i)));
  ASSERT_GE(wait_text(text + std::to_string(kLines - 1)), 0);
  Reader other(reader_path(), "dump\n");
  EXPECT_EQ(other.texts_until_end().size(), static_cast<size_t>(kLines));
}

TEST_F(LogDaemonTest, WaitForTimesOutAndFindsLinesFromAnIndex) {
  daemon_.add(4, "vphone", "a");
  daemon_.add(4, "vphone", "b");
  daemon_.add(4, "vphone", "a");
  EXPECT_EQ(wait_text("a"), 0);
  // The search starts at index 1, past the first "a", and the result is the absolute index 2, not
  // an offset from the start.
  EXPECT_EQ(wait_text("a", 1), 2);
  EXPECT_EQ(daemon_.wait_for([](const LogLine& l) { return l.text == "zzz"; }, 0, 50ms), -1);
}

TEST_F(LogDaemonTest, SubscribersSeeNewLinesInOrderAndMayReadTheLog) {
  // The subscriber runs on this thread for add() and on the daemon's thread for a datagram, so the
  // vectors need a lock.
  std::mutex mutex;
  std::vector<std::string> seen;
  std::vector<size_t> sizes;
  int id = daemon_.subscribe([&](const LogLine& l) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(l.text);
    // A line is stored before subscribers are called, so the size already includes it: 1 during
    // "x" and 2 during "y".
    sizes.push_back(daemon_.size());  // reading the log from a subscriber must not deadlock
  });
  daemon_.add(4, "vphone", "x");
  send_line(make_line(1, 1, 3, "T", "y"));
  // Waiters are notified before subscribers are called, so this can return while the call for "y"
  // is still to come or running.
  ASSERT_GE(wait_text("y"), 0);
  // Unsubscribing waits for a call in progress, so "y" has been seen now.
  daemon_.unsubscribe(id);
  daemon_.add(4, "vphone", "z");
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 2}));
}

TEST_F(LogDaemonTest, ASubscriberMayUnsubscribeItself) {
  int calls = 0;
  // Declared ahead of the lambda, which captures it by reference; the real id is in place before
  // the first add().
  int id = 0;
  id = daemon_.subscribe([&](const LogLine&) {
    ++calls;
    // This works because the dispatch lock is recursive and append() calls through a snapshot
    // whose shared pointer keeps the function alive after its map entry is erased.
    daemon_.unsubscribe(id);
  });
  daemon_.add(4, "vphone", "1");
  daemon_.add(4, "vphone", "2");
  EXPECT_EQ(calls, 1);
}

TEST_F(LogDaemonTest, StopRemovesTheSocketsAndKeepsTheLines) {
  daemon_.add(4, "vphone", "kept");
  daemon_.stop();
  EXPECT_NE(access(reader_path().c_str(), F_OK), 0);
  EXPECT_EQ(daemon_.lines().size(), 1u);
  std::string error;
  // Restarting the same object keeps its lines and its boot boundary, so a new reader still gets
  // "kept". writer_ stays tied to the old socket and cannot reach the restarted daemon.
  ASSERT_TRUE(daemon_.start(PhoneRoot::of(dir_), "/socket", &error)) << error;
  Reader reader(reader_path(), "dump\n");
  EXPECT_EQ(reader.texts_until_end(), std::vector<std::string>{"kept"});
}

TEST(LogDaemonStart, RefusesToReplaceAFileThatIsNotASocket) {
  std::string tmpl = testing::TempDir() + "/logd-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  std::string path = tmpl + "/logdw";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  LogDaemon daemon;
  std::string error;
  // With "/" as the socket directory the daemon wants logdw directly in the temporary directory,
  // where the ordinary file already is.
  EXPECT_FALSE(daemon.start(PhoneRoot::of(tmpl), "/", &error));
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  unlink(path.c_str());
  rmdir(tmpl.c_str());
}

TEST(LogDaemonBound, DropsTheOldestLinesWithANoteAndKeepsIndexes) {
  // The store works without start(), so no sockets are needed here. Line "100" makes 101 lines:
  // the oldest 11 go, leaving 90, and the note makes 91. This repeats every ten lines, 15 times by
  // "249", ending with 100 lines kept, the first at index 165, and size() at 265.
  LogDaemon daemon(100);
  for (int i = 0; i < 250; ++i) daemon.add(4, "t", std::to_string(i));
  std::vector<LogLine> kept = daemon.lines();
  EXPECT_LE(kept.size(), 100u);
  EXPECT_GT(kept.size(), 50u);
  // The newest line is kept, the oldest are gone, and the log says so.
  long last = daemon.wait_for([](const LogLine& l) { return l.text == "249"; }, 0, 0ms);
  ASSERT_GE(last, 0);
  EXPECT_EQ(daemon.lines(static_cast<size_t>(last))[0].text, "249");
  EXPECT_EQ(daemon.wait_for([](const LogLine& l) { return l.text == "0"; }, 0, 0ms), -1);
  bool noted = false;
  for (const LogLine& l : kept) {
    if (l.tag == "vphone" && l.text.find("dropped the oldest") != std::string::npos) noted = true;
  }
  EXPECT_TRUE(noted);
  EXPECT_EQ(daemon.size(), static_cast<size_t>(last) + 1);
  EXPECT_GT(daemon.size(), kept.size());
}

// format_threadtime in UTC so that the expected stamps do not depend on
// the machine's zone. 1797798784 is 2026-12-20 20:33:04 UTC.
class ThreadtimeFormat : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // An unset TZ and an empty one mean different things, so which it was is remembered. The value
    // is copied before setenv(), which may invalidate the pointer from getenv().
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // The environment belongs to the whole process, so the zone is put back for the tests that run
  // afterwards; tzset() makes the C library take it up.
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(ThreadtimeFormat, MatchesLogcatLayout) {
  struct Case {
    const char* name;
    LogLine line;
    const char* expected;
  };
  // Pid and tid are padded to five columns and the tag to eight; longer values widen the line
  // instead of being cut. Milliseconds are cut from the nanoseconds and zero-padded, so 9000000 ns
  // gives .009, and priority 0 has no letter and prints as a question mark.
  const Case cases[] = {
      {"single line", make_line(1234, 1240, 3, "FACTORY", "main: start"),
       "12-20 20:33:04.123  1234  1240 D FACTORY : main: start\n"},
      {"trailing newline makes no empty line", make_line(1234, 1240, 6, "FACTORY", "failed\n"),
       "12-20 20:33:04.123  1234  1240 E FACTORY : failed\n"},
      {"several lines each get the prefix", make_line(5, 6, 4, "RIL", "one\ntwo\n"),
       "12-20 20:33:04.123     5     6 I RIL     : one\n"
       "12-20 20:33:04.123     5     6 I RIL     : two\n"},
      {"an empty line inside is kept", make_line(5, 6, 5, "RIL", "a\n\nb"),
       "12-20 20:33:04.123     5     6 W RIL     : a\n"
       "12-20 20:33:04.123     5     6 W RIL     : \n"
       "12-20 20:33:04.123     5     6 W RIL     : b\n"},
      {"long tag is not cut", make_line(1, 2, 2, "AVeryLongTagName", "x"),
       "12-20 20:33:04.123     1     2 V AVeryLongTagName: x\n"},
      {"empty text still prints a line", make_line(1, 2, 7, "T", ""),
       "12-20 20:33:04.123     1     2 F T       : \n"},
      {"unknown priority and wide pid", make_line(1234567, 2, 0, "T", "x", 1797798784, 9000000),
       "12-20 20:33:04.009 1234567     2 ? T       : x\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vphone::format_threadtime(c.line), c.expected) << c.name;
  }
}

TEST(LogRecord, RoundTripsThroughTheWireLayout) {
  // Edge values: a negative pid and time check that signs survive, and 999999999 is the largest
  // nanosecond value the decoder accepts.
  LogLine in = make_line(-1, 42, 6, "tag", "text\nwith lines\n", -5, 999999999);
  std::string record = vphone::encode_log_record(in);
  // The 4 is the three bytes of "tag" and its terminator; the text carries no terminator of its
  // own.
  EXPECT_EQ(record.size(), sizeof(vphone_wire::LogHeader) + 4 + in.text.size());
  LogLine out;
  ASSERT_TRUE(vphone::decode_log_record(record.data(), record.size(), &out));
  EXPECT_EQ(out.sec, in.sec);
  EXPECT_EQ(out.nsec, in.nsec);
  EXPECT_EQ(out.pid, in.pid);
  EXPECT_EQ(out.tid, in.tid);
  EXPECT_EQ(out.priority, in.priority);
  EXPECT_EQ(out.tag, in.tag);
  EXPECT_EQ(out.text, in.text);
}

}  // namespace
