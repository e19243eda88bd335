// The TOML library as vphone includes it (every file that uses it includes
// this header, never the library's own): the library's internal checks
// (its assertions) are kept in every build and report to
// toml_check_failed() instead of aborting, so that input which trips one
// comes back as an ordinary parse error (see parse_toml()). Without the
// hook a release build would take a failed check as something the
// compiler may assume never happens.
#pragma once

#include <string>
#include <string_view>

namespace vphone {
// Records the first failed check of the current parse (this thread's).
void toml_check_failed(const char* expression) noexcept;
}  // namespace vphone

#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : ::vphone::toml_check_failed(#expr))
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

namespace vphone {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF); otherwise false with the offset of the first
// bad byte.
bool is_utf8(std::string_view text, size_t* bad_at);

// Parses `text` (the contents of `path`) as TOML. Bytes that are not UTF-8
// and input that trips one of the library's checks are refused like any
// other malformed file: false with "PATH:LINE: why" in `error`.
bool parse_toml(std::string_view text, const std::string& path, toml::table* out,
                std::string* error);

}  // namespace vphone
