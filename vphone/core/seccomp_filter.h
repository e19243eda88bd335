// The system calls the phone's sandbox refuses, as a seccomp program that
// bubblewrap loads (--seccomp FD) before it runs the program. The program
// already runs without capabilities in namespaces of its own; the filter
// takes away kernel interfaces that are not namespaced, or are a large
// attack surface, and that no phone program calls. Each refused call
// fails with EPERM. The list, with the reason for each, is in
// seccomp_filter.cpp.
#pragma once

#include <linux/filter.h>

#include <string>
#include <vector>

namespace vphone {

struct RefusedCall {
  int number;
  const char* name;
};

// The refused calls of this machine's architecture.
const std::vector<RefusedCall>& refused_calls();

// The filter as bubblewrap reads it: the sock_filter array, raw.
std::vector<sock_filter> seccomp_program();

// A descriptor holding the filter at offset 0 (a sealed memory file), or -1
// with `error` set.
int seccomp_program_fd(std::string* error);

}  // namespace vphone
