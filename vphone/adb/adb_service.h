// What a client may open on a stream (OPEN's payload): the shell (the
// first protocol, raw bytes, or the second, packets with an exit status,
// with or without a terminal), exec (raw bytes, no terminal, for binary
// output), the file sync service, reboot and the root switch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vphone::adb {

struct ServiceRequest {
  enum Kind { kUnknown, kShell, kExec, kSync, kReboot, kRoot, kUnroot };
  Kind kind = kUnknown;
  bool shell_v2 = false;
  bool pty = false;        // a terminal: interactive shells unless "raw" says otherwise
  std::string term;        // TERM=... of a v2 shell
  std::string command;     // empty: an interactive shell
  std::string argument;    // reboot's target ("", "recovery", "bootloader", ...)
};

// Reads OPEN's payload (its terminating NUL included or not).
ServiceRequest parse_service(std::string_view name);

// The second shell protocol's packets: one id byte, a 32-bit little-endian
// length, the data.
inline constexpr uint8_t kShellStdin = 0;
inline constexpr uint8_t kShellStdout = 1;
inline constexpr uint8_t kShellStderr = 2;
inline constexpr uint8_t kShellExit = 3;
inline constexpr uint8_t kShellCloseStdin = 4;
inline constexpr uint8_t kShellWindowSize = 5;
inline constexpr size_t kShellHeader = 5;

std::string shell_packet(uint8_t id, std::string_view data);

}  // namespace vphone::adb
