// The result files as ftresult decodes them: see result_files.h.
#include "result_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "json_text.h"
#include "phone.h"

// Runs ftresult on each result file that is present and gathers its JSON into one answer for the
// page. result_files_json() opens a file through the phone root and passes the descriptor to
// run_capture(), which gives it to the child as descriptor 3. That is why the child is told to
// read /proc/self/fd/3. A failure for one file is reported in its own entry and does not stop the
// other.
extern char** environ;

namespace vphone {

namespace {

constexpr const char* kResultFiles[] = {"/productinfo/wholephonetest.txt", "/productinfo/PCBAtest.txt"};
constexpr size_t kMaxOutput = 256 * 1024;

}  // namespace

int run_capture(const std::string& program, const std::vector<std::string>& args, std::string* out,
                size_t max_bytes, int input_fd) {
  out->clear();
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy made on descriptor 1 survives
  // the exec.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, 3);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our write end must be closed before reading, or the read below would never see the end of the
  // output.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output past the limit is still read but dropped, so the child does not block on a full pipe.
    // With 262144 allowed and 260096 held, a read of 4096 adds 2048.
    if (out->size() < max_bytes) out->append(buf, std::min(static_cast<size_t>(n), max_bytes - out->size()));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1, like one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string result_files_json(Phone& phone, const std::string& ftresult_path) {
  nlohmann::json files = nlohmann::json::array();
  for (const char* path : kResultFiles) {
    // The file is the program's: opened through the phone root (a link in
    // its place is not followed) and handed to ftresult as a descriptor.
    int fd = phone.root().open_file(path, O_RDONLY | O_NONBLOCK, 0, nullptr);
    struct stat st;
    // Only a regular file counts as present; the non-blocking open keeps a FIFO in its place from
    // hanging the call.
    bool present = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    nlohmann::json decoded = nullptr;
    std::string error;
    if (present) {
      std::string out;
      int status = run_capture(ftresult_path, {"show", "--json", "/proc/self/fd/3"}, &out, kMaxOutput, fd);
      // ftresult exits 1 for a file with problems, which it still decodes.
      nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
      // Parsing without exceptions yields a discarded value for bad or cut-off JSON, which is not
      // an object and so ends in the error branch.
      if ((status == 0 || status == 1) && parsed.is_object()) {
        decoded = std::move(parsed);
      } else {
        error = "ftresult could not decode the file (status " + std::to_string(status) + ")";
      }
    }
    if (fd >= 0) close(fd);
    files.push_back({{"path", path}, {"present", present}, {"decoded", decoded}, {"error", error}});
  }
  return json_dump(nlohmann::json{{"files", files}});
}

}  // namespace vphone
