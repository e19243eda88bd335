// A process started inside a running phone's sandbox, beside the program:
// the debug bridge's shells and file service run here, as the phone's
// root, with what the program has (its user, mount, PID, network, IPC and
// UTS namespaces, its root directory, no capabilities, its seccomp filter)
// and nothing more.
//
// The process is a grandchild: a helper forked from vphone enters the
// namespaces, forks the process into the sandbox's PID namespace and waits
// for it. The helper's exit status is the process's (128 + N when signal
// N ended it). Ending the helper with SIGTERM kills the process and its
// whole process group (everything a shell started in the foreground); the
// end of the sandbox ends them too. The helper dies with the thread that
// started it (PR_SET_PDEATHSIG), so start it from a thread that outlives
// the process.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace vphone {

struct SandboxProcess {
  // What the process runs: a path inside the sandbox, or, when exec_fd is
  // not -1, the host file open at exec_fd (a helper binary of vphone's own,
  // which is then run by descriptor with `args` as its argument list).
  std::string path;
  int exec_fd = -1;
  std::vector<std::string> args;  // args[0] is the name it sees
  std::vector<std::pair<std::string, std::string>> env;
  // Its standard input, output and error (dup2'ed; -1 for /dev/null).
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Makes stdin_fd (a pseudo-terminal's slave) its controlling terminal.
  bool controlling_tty = false;
};

// Starts `process` in the sandbox whose first process is host PID
// `program_pid`. Returns the helper's PID, or -1 with a message.
pid_t spawn_in_sandbox(pid_t program_pid, const SandboxProcess& process, std::string* error);

// Waits for a helper; its exit status as above, or -1.
int wait_sandbox_process(pid_t helper);

}  // namespace vphone
