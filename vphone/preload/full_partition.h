// Partitions with no free block left. vphone names them in the program's
// environment (kFullDirsVariable: phone directories separated by ':'); the
// preload reads the list once at load and removes it, so the program's
// children never see it.
//
// On such a partition a write that would grow a file past its end fails
// as a full file system fails it: the bytes that still fall inside the
// file are written (a short count), and a write with none of them fails
// with ENOSPC; overwriting a file in place works. statfs and statvfs of a
// path or a descriptor there report no free and no available block.
// Simplified: the limit is the file's size, not its last block's slack;
// creating files and directories still works; only the program's own
// calls are limited (its children run without the preload, and a stdio
// stream writes through libc's internal entry, which the preload does not
// see).
#pragma once

#include <stddef.h>

namespace vphone {
inline constexpr const char* kFullDirsVariable = "VPHONE_FULL_DIRS";
}

// Reads and removes the list (once, from the preload's constructor).
void full_partition_init();

// How many of `length` bytes a write to `fd` at `offset` (-1: at the
// descriptor's own position, or its end for O_APPEND) may put there:
// `length` for anything but a regular file on a full partition.
size_t full_partition_room(int fd, long long offset, size_t length);
