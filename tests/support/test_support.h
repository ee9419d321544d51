// Helpers shared by the tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvendalis_test {

// A fresh directory of its own under the system's temporary directory.
std::string make_temp_dir();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool file_exists(const std::string& path);

// The golden file name under tests/golden, whole.
std::string golden(const std::string& name);

// The whole gzip file of data, one member, made with zlib as its gzip file
// interface writes it: default header, 15-bit window, memory level 8.
std::string gzip_bytes(const std::string& data, int level = 6, int strategy = 0);

// A gzip file cut short just where a gzread loop reading 327,680 bytes at a
// time has filled a read, so that zlib's own loop reports no fault for it.
std::string gzip_cut_at_a_read_end();

// The bytes every hit file starts with, and the footer of a completed run.
extern const char kHitFileHeader[];
extern const char kHitFileFooter[];

// Decompresses gzip data with zlib (all members); ok is false on any error.
std::string gunzip_bytes(const std::string& data, bool* ok);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the built executable in dir with args (not including argv[0]) and
// stdinData on its standard input.
RunResult run_program(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdinData = "");

// As run_program, with the program's standard output sent to outPath
// (for instance /dev/full) instead of being captured.
RunResult run_program_to(const std::string& dir, const std::vector<std::string>& args,
                         const std::string& stdinData, const std::string& outPath);

// Starts the built executable in dir with args; its standard descriptors 0,
// 1 and 2 become fds[0..2], a negative entry leaving that one closed. No other
// descriptor of the test reaches it, and the interrupt signals have their
// default action. Returns its process id.
pid_t start_program(const std::string& dir, const std::vector<std::string>& args, const int fds[3]);

// Waits for a started run: its exit status, or 128 + the signal that ended it.
int wait_program(pid_t pid);

// Runs script with bash in dir, with stdinData on its standard input and the
// built executable's path in the shell variable Q.
RunResult run_shell(const std::string& dir, const std::string& script,
                    const std::string& stdinData = "");

// Path of the built executable.
const char* program_path();

}  // namespace quorvendalis_test
