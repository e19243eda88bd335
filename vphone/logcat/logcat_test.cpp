// The logcat binary run against a log daemon in a temporary directory, as
// the phone's program runs it: into a file, following, and as a dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_daemon.h"

// Starts the built logcat as a child process against a log daemon living in the test process, and
// compares what it writes with the daemon's own records put through the same formatting functions.
// Lines go in through daemon_.add, reach the child over the socket in the test's directory, and
// come back through its output file or the -f file. Runs that follow are watched by polling the
// file, while runs that should end are reaped by wait_exit before their output is read.
extern char** environ;

using namespace std::chrono_literals;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until `path` holds `text` somewhere; returns the file as it was.
std::string wait_for_file_text(const std::string& path, const std::string& text) {
  std::string content;
  // 500 tries of 20 ms give about ten seconds; after that the last content is returned, so the
  // caller's comparison shows what was missing.
  for (int i = 0; i < 500; ++i) {
    content = read_file(path);
    if (content.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  return content;
}

struct LogcatRun {
  pid_t pid = -1;
  std::string out_path;  // standard output and error go here
};

LogcatRun start_logcat(const std::vector<std::string>& args, const std::string& out_path) {
  std::vector<char*> argv;
  std::string binary = LOGCAT_BINARY;
  argv.push_back(binary.data());
  std::vector<std::string> copy = args;
  // argv points into these strings, so copy is complete before the first pointer is taken and
  // outlives the spawn.
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Truncating lets the tests that loop over cases reuse one output path without seeing the
  // previous run's text.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Runs after the open above, so standard error joins the file and not the test's own output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  LogcatRun run;
  run.out_path = out_path;
  if (posix_spawn(&run.pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    // A failed spawn may leave pid unspecified; -1 makes the callers' check for a positive pid
    // fail.
    run.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// The exit status, or -1 when it did not end by itself in time.
int wait_exit(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    // -2 marks a child ended by a signal, which no expected status matches.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  // Reaps the killed child so that it does not stay behind as a zombie.
  waitpid(pid, nullptr, 0);
  return -1;
}

class LogcatTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "/logcat-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::string error;
    ASSERT_TRUE(daemon_.start(vphone::PhoneRoot::of(dir_), "/socket", &error)) << error;
    socket_ = dir_ + "/socket/logdr";
  }
  void TearDown() override {
    // The daemon's sockets lie in this directory, so it stops before the directory goes.
    daemon_.stop();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir_, socket_;
  vphone::LogDaemon daemon_;
};

TEST_F(LogcatTest, WritesThreadtimeLinesToTheFileAndFollowsNewOnes) {
  std::string file = dir_ + "/factorytest.log";
  // The program creates the file first; logcat appends to what is there.
  {
    std::ofstream prepared(file);
    prepared << "kept\n";
  }
  // Set explicitly because the umask limits the mode ofstream creates with; the check at the end
  // shows that logcat's 0600 does not touch an existing file.
  chmod(file.c_str(), 0777);
  daemon_.add(3, "FACTORY", "main: start\n");
  daemon_.add(6, "FACTORY", "two\nlines\n");
  LogcatRun run = start_logcat({"-v", "threadtime", "-f", file, "--socket", socket_}, dir_ + "/out");
  ASSERT_GT(run.pid, 0);

  std::vector<vphone::LogLine> lines = daemon_.lines();
  // The expected text is built from the stored records, as their times and ids are not known
  // beforehand.
  std::string expected = "kept\n" + vphone::format_threadtime(lines[0]) +
                         vphone::format_threadtime(lines[1]);
  EXPECT_EQ(wait_for_file_text(file, expected), expected);

  // Added only once the first two lines are in the file, so this one can arrive only by following.
  daemon_.add(4, "vphone", "later\n");
  std::string later = vphone::format_threadtime(daemon_.lines(2)[0]);
  EXPECT_EQ(wait_for_file_text(file, later), expected + later);
  EXPECT_NE(expected.find(" D FACTORY : main: start\n"), std::string::npos);

  // It follows for as long as it runs.
  int status = 0;
  // With WNOHANG, 0 means the child is still running.
  EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0);
  kill(run.pid, SIGTERM);
  waitpid(run.pid, &status, 0);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
}

TEST_F(LogcatTest, DumpPrintsTheCurrentBootAndExits) {
  daemon_.add(4, "vphone", "before reboot");
  daemon_.new_boot();
  daemon_.add(4, "vphone", "after reboot");
  LogcatRun run = start_logcat({"-d", "--socket", socket_}, dir_ + "/out");
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(wait_exit(run.pid), 0);
  EXPECT_EQ(read_file(run.out_path), vphone::format_threadtime(daemon_.lines(1)[0]));
}

TEST_F(LogcatTest, FailsWithAMessageWhenTheDaemonIsUnreachable) {
  LogcatRun run = start_logcat({"-d", "--socket", dir_ + "/nobody"}, dir_ + "/out");
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(wait_exit(run.pid), 1);
  EXPECT_NE(read_file(run.out_path).find("cannot reach the log daemon"), std::string::npos);
}

TEST_F(LogcatTest, FollowingEndsWithAnErrorWhenTheDaemonGoes) {
  LogcatRun run = start_logcat({"--socket", socket_}, dir_ + "/out");
  ASSERT_GT(run.pid, 0);
  daemon_.add(4, "vphone", "hello");
  std::string line = vphone::format_threadtime(daemon_.lines()[0]);
  // Waiting for the line proves the connection was up; a logcat that never reached the daemon
  // would also exit with 1.
  EXPECT_EQ(wait_for_file_text(run.out_path, line), line);
  daemon_.stop();
  EXPECT_EQ(wait_exit(run.pid), 1);
}

TEST_F(LogcatTest, RefusesOtherFormatsAndBadFilterSpecs) {
  // Each of these is refused while the command line is read, before logcat connects: an
  // unsupported layout, an unknown priority letter and an empty tag.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-v", "long", "--socket", socket_},
        std::vector<std::string>{"-d", "FACTORY:X", "--socket", socket_},
        std::vector<std::string>{"-d", ":D", "--socket", socket_}}) {
    LogcatRun run = start_logcat(args, dir_ + "/out");
    ASSERT_GT(run.pid, 0);
    EXPECT_EQ(wait_exit(run.pid), 2) << args[1];
  }
}

// Filter rules and layouts: each case is a command line and the lines
// (tag and text) it must print, in the layout it asks for.
TEST_F(LogcatTest, FiltersAndFormatsAsAsked) {
  daemon_.add(3, "FACTORY", "debug line");
  daemon_.add(6, "FACTORY", "error line");
  daemon_.add(4, "vphone", "info line");
  daemon_.add(2, "other", "verbose line");
  std::vector<vphone::LogLine> lines = daemon_.lines();
  using F = vphone::LogFormat;
  struct Case {
    std::vector<std::string> args;
    std::vector<int> shown;  // indexes into lines
    F format;
  };
  const Case cases[] = {
      {{"-d"}, {0, 1, 2, 3}, F::kThreadtime},
      {{"-d", "-v", "brief", "FACTORY:E", "*:S"}, {1}, F::kBrief},
      {{"-d", "-v", "time", "-s", "FACTORY:D", "vphone"}, {0, 1, 2}, F::kTime},
      {{"-d", "*:I"}, {1, 2}, F::kThreadtime},
      {{"-d", "-s"}, {}, F::kThreadtime},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The option follows the filter rules here, which works because getopt_long moves non-options
    // to the end.
    args.insert(args.end(), {"--socket", socket_});
    LogcatRun run = start_logcat(args, dir_ + "/out");
    ASSERT_GT(run.pid, 0);
    EXPECT_EQ(wait_exit(run.pid), 0);
    std::string expected;
    for (int i : c.shown) expected += vphone::format_log_line(lines[i], c.format);
    EXPECT_EQ(read_file(run.out_path), expected) << c.args.back();
  }
  vphone::LogLine line;
  line.pid = 77;
  line.priority = 6;
  line.tag = "FACTORY";
  line.text = "two\nlines\n";
  // Each line of a message gets its own prefix, and the final newline adds no empty third line.
  EXPECT_EQ(vphone::format_log_line(line, F::kBrief), "E/FACTORY (   77): two\nE/FACTORY (   77): lines\n");
  std::string timed = vphone::format_log_line(line, F::kTime);
  // The date and time take 18 characters, as in "01-01 00:00:00.000"; they are copied from the
  // result because they may vary with the time zone, and must be the same on both lines.
  EXPECT_EQ(timed.substr(18), " E/FACTORY (   77): two\n" + timed.substr(0, 18) + " E/FACTORY (   77): lines\n");
}

// Without rules on the command line, ANDROID_LOG_TAGS holds them (the
// debug bridge's client passes its own so).
TEST_F(LogcatTest, TakesFilterSpecsFromTheEnvironment) {
  daemon_.add(3, "FACTORY", "shown");
  daemon_.add(4, "vphone", "hidden");
  setenv("ANDROID_LOG_TAGS", "FACTORY:D *:S", 1);
  LogcatRun run = start_logcat({"-d", "--socket", socket_}, dir_ + "/out");
  // The child got its copy of the environment at the spawn, so the variable can go at once and
  // does not leak into later tests.
  unsetenv("ANDROID_LOG_TAGS");
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(wait_exit(run.pid), 0);
  EXPECT_EQ(read_file(run.out_path), vphone::format_threadtime(daemon_.lines()[0]));
}

TEST_F(LogcatTest, ClearHidesTheOldLinesFromLaterReaders) {
  daemon_.add(4, "vphone", "old");
  LogcatRun clear = start_logcat({"-c", "--socket", socket_}, dir_ + "/clear");
  ASSERT_GT(clear.pid, 0);
  // The clear must be finished before "new" is added, or it could hide that line too.
  EXPECT_EQ(wait_exit(clear.pid), 0);
  daemon_.add(4, "vphone", "new");
  LogcatRun run = start_logcat({"-d", "--socket", socket_}, dir_ + "/out");
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(wait_exit(run.pid), 0);
  // Index 1 is "new", the only line a reader may still see.
  EXPECT_EQ(read_file(run.out_path), vphone::format_threadtime(daemon_.lines(1)[0]));
  // vphone's own record keeps both.
  EXPECT_EQ(daemon_.lines().size(), 2u);
}

}  // namespace
