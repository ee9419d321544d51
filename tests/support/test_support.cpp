#include "test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quorvendalis_test {

const char* program_path() { return QUORVENDALIS_EXE; }

static int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

// Every directory a test made is removed when the test program ends.
static std::vector<std::string>& made_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

static void remove_made_dirs() {
  for (const std::string& dir : made_dirs())
    nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string make_temp_dir() {
  if (made_dirs().empty()) std::atexit(remove_made_dirs);
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/qvtest.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  made_dirs().push_back(name.data());
  return std::string(name.data());
}

std::string read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::string();
  std::string data;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, got);
  std::fclose(f);
  return data;
}

void write_file(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path);
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

std::string golden(const std::string& name) {
  const std::string text = read_file(std::string(QUORVENDALIS_GOLDEN_DIR) + "/" + name);
  if (text.empty()) throw std::runtime_error("golden file " + name + " is missing or empty");
  return text;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

const char kHitFileHeader[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">"
    "<html><head><title>Quorvendalis Hits</title>"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
    "</head><body style=\"background-image: url(./Quorvendalis.gif); "
    "color: rgb(0, 200, 221); background-color: rgb(35, 35, 35);\""
    "alink=\"#003366\" link=\"#006699\" vlink=\"#003366\">"
    "<font color=\"#7788AA\" face=\"Courier New, Courier, mono\"><pre>\r\n";
const char kHitFileFooter[] = "</pre></font></body></html>";

std::string gzip_bytes(const std::string& data, int level, int strategy) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, 15 + 16, 8, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string gunzip_bytes(const std::string& data, bool* ok) {
  *ok = false;
  std::string out;
  size_t pos = 0;
  do {
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK) return out;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
    s.avail_in = static_cast<uInt>(data.size() - pos);
    char chunk[65536];
    int rc;
    do {
      s.next_out = reinterpret_cast<Bytef*>(chunk);
      s.avail_out = sizeof chunk;
      rc = inflate(&s, Z_NO_FLUSH);
      out.append(chunk, sizeof chunk - s.avail_out);
    } while (rc == Z_OK);
    pos += s.total_in;
    inflateEnd(&s);
    if (rc != Z_STREAM_END) return out;
  } while (pos < data.size());
  *ok = true;
  return out;
}

// A gzip file cut short at a byte where zlib's gzread loop, reading 327680
// bytes at a time, has just filled a read while the inflater still holds text
// it has decoded: the next read finds the input used up and ends, and the
// close reports no fault. Found by searching the cuts around the first read's
// end; with a zlib that reports every such cut, the first cut past it is
// taken, which must fail all the same.
std::string gzip_cut_at_a_read_end() {
  static std::string found;
  if (!found.empty()) return found;
  std::string text;
  uint32_t s = 1;
  while (text.size() < 800000) {
    s = s * 1103515245u + 12345u;
    text += "line " + std::to_string((s >> 16) % 50) + " of a repetitive text, the same words\n";
  }
  const std::string gz = gzip_bytes(text);
  const uint64_t kRead = 327680;
  // Text decodable from each prefix of the file, one input byte at a time.
  std::vector<uint64_t> decodable(gz.size() + 1, 0);
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
  std::string sink(text.size() + 1, '\0');
  z.next_out = reinterpret_cast<Bytef*>(sink.data());
  z.avail_out = static_cast<uInt>(sink.size());
  for (size_t p = 0; p < gz.size(); ++p) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + p));
    z.avail_in = 1;
    inflate(&z, Z_NO_FLUSH);
    decodable[p + 1] = z.total_out;
  }
  inflateEnd(&z);
  const std::string probe = make_temp_dir() + "/cut.gz";
  size_t first = 0;
  for (size_t p = 1; p < gz.size(); ++p) {
    if (decodable[p] <= kRead) continue;
    if (first == 0) first = p;
    if (decodable[p] > kRead + 1024) break;
    write_file(probe, gz.substr(0, p));
    gzFile in = gzopen(probe.c_str(), "rb");
    static char buf[327680];
    while (gzread(in, buf, sizeof buf) > 0) {
    }
    if (gzclose(in) == Z_OK) return found = gz.substr(0, p);
  }
  return found = gz.substr(0, first);
}

// Runs exe with argv (argv[0] first) in dir.
static RunResult run(const char* exe, const std::string& dir, const std::vector<std::string>& args,
                     const std::string& stdinData, const std::string* outPath) {
  std::string work = make_temp_dir();
  std::string inPath = work + "/stdin", capOut = work + "/stdout", capErr = work + "/stderr";
  write_file(inPath, stdinData);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath != nullptr ? outPath->c_str() : capOut.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(capErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_file(capOut);
  r.err = read_file(capErr);
  unlink(inPath.c_str());
  unlink(capOut.c_str());
  unlink(capErr.c_str());
  rmdir(work.c_str());
  return r;
}

static std::vector<std::string> program_args(const std::vector<std::string>& args) {
  std::vector<std::string> all = {program_path()};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

RunResult run_program(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdinData) {
  return run(program_path(), dir, program_args(args), stdinData, nullptr);
}

RunResult run_program_to(const std::string& dir, const std::vector<std::string>& args,
                         const std::string& stdinData, const std::string& outPath) {
  return run(program_path(), dir, program_args(args), stdinData, &outPath);
}

RunResult run_shell(const std::string& dir, const std::string& script,
                    const std::string& stdinData) {
  const std::string withProgram = "Q=\"$1\"\n" + script;
  return run("/bin/bash", dir, {"bash", "-c", withProgram, "bash", program_path()}, stdinData,
             nullptr);
}

pid_t start_program(const std::string& dir, const std::vector<std::string>& args,
                    const int fds[3]) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_path()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  // Every descriptor the child keeps is moved above 2 first, so that putting
  // one in place never overwrites another still to be placed.
  int high[3];
  for (int i = 0; i < 3; ++i) high[i] = fds[i] >= 0 ? fcntl(fds[i], F_DUPFD, 3) : -1;
  for (int i = 0; i < 3; ++i) {
    if (high[i] >= 0) {
      if (dup2(high[i], i) != i) _exit(126);
    } else {
      close(i);
    }
  }
  close_range(3, ~0u, 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(dir.c_str()) != 0) _exit(126);
  execv(program_path(), argv.data());
  _exit(127);
}

int wait_program(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace quorvendalis_test
