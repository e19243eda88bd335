// The program's two result files, decoded for the viewer by the ftresult
// tool itself (`ftresult show FILE --json`), so that the page shows
// exactly what an engineer reads with the tool, problems included.
#pragma once

#include <string>
#include <vector>

namespace vphone {

class Phone;

// {"files": [{"path", "present", "decoded" (ftresult's JSON or null),
// "error"}]} for /productinfo/wholephonetest.txt and PCBAtest.txt.
std::string result_files_json(Phone& phone, const std::string& ftresult_path);

// Runs `program` with `args` (no shell), returning its standard output and
// exit status (-1 when it could not be run). Bounded to `max_bytes`.
// `input_fd`, when given, is the program's descriptor 3.
int run_capture(const std::string& program, const std::vector<std::string>& args, std::string* out,
                size_t max_bytes, int input_fd = -1);

}  // namespace vphone
