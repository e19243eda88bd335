#include "seccomp_filter.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace vphone {

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr unsigned kArch = AUDIT_ARCH_ARM;
#elif defined(__i386__)
constexpr unsigned kArch = AUDIT_ARCH_I386;
#else
#error "the sandbox's seccomp filter does not know this architecture"
#endif

#define REFUSE(name) {__NR_##name, #name}

// What the sandbox refuses, and why. Calls that the sandbox's namespaces
// already confine stay allowed: ptrace reaches only the phone's own
// processes (its PID namespace shows no other), and the sanitizers'
// leak checker needs it.
const std::vector<RefusedCall> kRefused = {
    // A new kernel: kexec replaces the running kernel.
    REFUSE(kexec_load),
#ifdef __NR_kexec_file_load
    REFUSE(kexec_file_load),
#endif
    // Kernel modules: code loaded into the kernel itself.
    REFUSE(init_module),
    REFUSE(finit_module),
    REFUSE(delete_module),
    // The kernel's key rings are not namespaced: a user's keys (and those of
    // the workstation user vphone runs as) would be within reach.
    REFUSE(keyctl),
    REFUSE(add_key),
    REFUSE(request_key),
    // BPF programs and performance counters: kernel attack surface, and
    // counters observe the rest of the machine.
    REFUSE(bpf),
    REFUSE(perf_event_open),
    // The mount family: the phone's file system is laid out by the sandbox
    // and stays as laid out (a phone program's mount requests go to the
    // storage model through the preload, never to the kernel).
    REFUSE(mount),
    REFUSE(umount2),
    REFUSE(pivot_root),
#ifdef __NR_open_tree
    REFUSE(open_tree),
    REFUSE(move_mount),
    REFUSE(fsopen),
    REFUSE(fsconfig),
    REFUSE(fsmount),
    REFUSE(fspick),
#endif
#ifdef __NR_mount_setattr
    REFUSE(mount_setattr),
#endif
};

#undef REFUSE

sock_filter statement(unsigned short code, unsigned k) { return BPF_STMT(code, k); }
sock_filter jump(unsigned short code, unsigned k, unsigned char jt, unsigned char jf) {
  return BPF_JUMP(code, k, jt, jf);
}

}  // namespace

const std::vector<RefusedCall>& refused_calls() { return kRefused; }

std::vector<sock_filter> seccomp_program() {
  std::vector<sock_filter> p;
  // Another architecture's calls (a 32-bit entry on a 64-bit kernel) have
  // other numbers: the list would not hold for them.
  p.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
  p.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  p.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
  // The x32 entry points carry the same numbers with a high bit set.
  p.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
  p.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
#endif
  for (const RefusedCall& call : kRefused) {
    p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call.number), 0, 1));
    p.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  }
  p.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return p;
}

int seccomp_program_fd(std::string* error) {
  std::vector<sock_filter> program = seccomp_program();
  int fd = memfd_create("vphone-seccomp", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  size_t size = program.size() * sizeof(sock_filter);
  if (fd < 0 || write(fd, program.data(), size) != static_cast<ssize_t>(size) ||
      lseek(fd, 0, SEEK_SET) != 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    if (error) *error = std::string("cannot lay the sandbox's seccomp filter: ") + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

}  // namespace vphone
