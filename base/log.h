// The program's one logging helper. Every line goes to the system log with
// the tag "FACTORY" and starts with the emitting function's name:
//
//   FT_LOGD("mmitest chosen_item = %d", item);
//     -> D FACTORY : show_root_menu: mmitest chosen_item = 3
//   FT_LOGE(12, "mmitest open %s failed", path);
//     -> E FACTORY : read_bin: mmitest open /x failed[2][No such file or directory][12]
//
// FT_LOGE appends errno, its text and the call-site number; FT_LOGE_TEXT
// logs at error level without them. The helpers add the final newline and
// leave errno as it was.
#pragma once

#include <android/log.h>

#include <cerrno>
#include <cstring>

#define FT_LOG_TAG "FACTORY"

#define FT_LOGD(fmt, ...)                                                                    \
  do {                                                                                       \
    int ft_log_errno_ = errno;                                                               \
    __android_log_print(ANDROID_LOG_DEBUG, FT_LOG_TAG, "%s: " fmt "\n",                      \
                        __func__ __VA_OPT__(, ) __VA_ARGS__);                                \
    errno = ft_log_errno_;                                                                   \
  } while (0)

#define FT_LOGE_TEXT(fmt, ...)                                                               \
  do {                                                                                       \
    int ft_log_errno_ = errno;                                                               \
    __android_log_print(ANDROID_LOG_ERROR, FT_LOG_TAG, "%s: " fmt "\n",                      \
                        __func__ __VA_OPT__(, ) __VA_ARGS__);                                \
    errno = ft_log_errno_;                                                                   \
  } while (0)

#define FT_LOGE(site, fmt, ...)                                                              \
  do {                                                                                       \
    int ft_log_errno_ = errno;                                                               \
    __android_log_print(ANDROID_LOG_ERROR, FT_LOG_TAG, "%s: " fmt "[%d][%s][%d]\n",          \
                        __func__ __VA_OPT__(, ) __VA_ARGS__, ft_log_errno_,                  \
                        strerror(ft_log_errno_), static_cast<int>(site));                    \
    errno = ft_log_errno_;                                                                   \
  } while (0)

// The same lines on behalf of a named function, for a helper that logs what
// its caller's contract promises under the caller's name (one exchange body
// shared by two entry points, a sequence factored out of a thread entry).
#define FT_LOGD_AS(func, fmt, ...)                                                           \
  do {                                                                                       \
    int ft_log_errno_ = errno;                                                               \
    __android_log_print(ANDROID_LOG_DEBUG, FT_LOG_TAG, "%s: " fmt "\n",                      \
                        (func) __VA_OPT__(, ) __VA_ARGS__);                                  \
    errno = ft_log_errno_;                                                                   \
  } while (0)

#define FT_LOGE_AS(func, site, fmt, ...)                                                     \
  do {                                                                                       \
    int ft_log_errno_ = errno;                                                               \
    __android_log_print(ANDROID_LOG_ERROR, FT_LOG_TAG, "%s: " fmt "[%d][%s][%d]\n",          \
                        (func) __VA_OPT__(, ) __VA_ARGS__, ft_log_errno_,                    \
                        strerror(ft_log_errno_), static_cast<int>(site));                    \
    errno = ft_log_errno_;                                                                   \
  } while (0)
