// SPDX-License-Identifier: Zlib
#include "test_support.h"

#include <ftw.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace quorvendalis_test {

namespace {

// Helpers the tests share: temporary directories, whole-file reading and writing, capture of
// standard output, repeatable test data, a buffer that faults on overrun, a small file system, the
// expected frame of a hit file and a UTF-8 check. The list behind made_dirs() ties the directories
// together: make_temp_dir adds each one, and an exit handler deletes them with their contents.
// Helpers that cannot set up what a test needs mostly throw, while read_file returns an empty
// string for a file it cannot open and SmallTmpfs records a reason in why.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Every directory a test made is removed when the test program ends.
std::vector<std::string>& made_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void remove_made_dirs() {
  // FTW_DEPTH visits a directory after its contents, when remove() can delete it; FTW_PHYS keeps
  // the walk from following symbolic links out of the tree.
  for (const std::string& dir : made_dirs())
    nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

std::string make_temp_dir() {
  // Registered once, as the list never shrinks. Calling made_dirs() first also builds the static
  // list before the handler is registered, so at exit the handler runs before the list is
  // destroyed.
  if (made_dirs().empty()) std::atexit(remove_made_dirs);
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/qvtest.XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated copy.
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

std::string stream_contents(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string data;
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) data.append(block, got);
  return data;
}

ConsoleCapture::ConsoleCapture() : file_(std::tmpfile()) {
  if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
  // Text still buffered belongs to the old output and must leave before the descriptor is
  // switched.
  std::fflush(stdout);
  saved_ = dup(fileno(stdout));
  dup2(fileno(file_), fileno(stdout));
}

ConsoleCapture::~ConsoleCapture() {
  restore();
  std::fclose(file_);
}

// Both text() and the destructor call this; -1 in saved_ makes a second call do nothing. The flush
// must come before dup2, or buffered text would miss the capture file.
void ConsoleCapture::restore() {
  if (saved_ < 0) return;
  std::fflush(stdout);
  dup2(saved_, fileno(stdout));
  close(saved_);
  saved_ = -1;
}

// Ends the capture: later output goes to the original standard output again.
std::string ConsoleCapture::text() {
  restore();
  return stream_contents(file_);
}

std::string golden(const std::string& name) {
  const std::string text = read_file(std::string(QUORVENDALIS_GOLDEN_DIR) + "/" + name);
  if (text.empty()) throw std::runtime_error("golden file " + name + " is missing or empty");
  return text;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string sample_text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"alpha",      "beta",     "gamma", "<delta>", "ab", "abc",
                                       "abcd",       "zz",       "\r\n",  "\n",      " ",  "  ",
                                       "0123456789", "\x00\xff", "x",     "quorum"};
  std::string out;
  uint32_t s = seed;
  while (out.size() < size) {
    s = s * 1103515245u + 12345u;
    uint32_t pick = (s >> 16) & 15u;
    // This word starts with a NUL, so += would append nothing; its length is given instead.
    if (pick == 13)
      out.append("\x00\xff", 2);
    else
      out += kWords[pick];
    if (((s >> 8) & 63u) == 0) out += static_cast<char>(s >> 24);
  }
  out.resize(size);
  return out;
}

std::string random_bytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t s = seed;
  for (char& c : out) {
    s = s * 1664525u + 1013904223u;
    c = static_cast<char>(s >> 24);
  }
  return out;
}

GuardedBuffer::GuardedBuffer(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Whole pages for the data plus one guard page. With 4096-byte pages, size 5000 gives 8192 +
  // 4096 = 12288 and data starts at offset 3192, so data[5000] is the first byte of the guard
  // page. Size 0 leaves only the guard page, with data at its start.
  span_ = (size + page - 1) / page * page + page;
  void* mapped = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::runtime_error("mmap failed");
  base_ = static_cast<char*>(mapped);
  if (mprotect(base_ + span_ - page, page, PROT_NONE) != 0)
    throw std::runtime_error("mprotect failed");
  data = base_ + span_ - page - size;
}

GuardedBuffer::GuardedBuffer(const std::string& bytes) : GuardedBuffer(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
}

GuardedBuffer::~GuardedBuffer() { munmap(base_, span_); }

SmallTmpfs::SmallTmpfs(const std::string& dir, size_t bytes) : dir_(dir) {
  if (geteuid() != 0) {
    why = "mounting a tmpfs needs root";
    return;
  }
  // Private mounts in a namespace of this process's own: the tmpfs goes with
  // the process at the latest, and never shows on the machine.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("no mount namespace of its own here: ") + std::strerror(errno);
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
    return;
  }
  // Set last, so that the destructor unmounts only what was mounted.
  mounted = true;
}

SmallTmpfs::~SmallTmpfs() {
  // MNT_DETACH takes the mount away even while files in it are open.
  if (mounted) umount2(dir_.c_str(), MNT_DETACH);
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

std::string hit_file_name(int n) {
  return "Quorvendalis.hits.pattern" + std::to_string(n) + ".html";
}

std::string hit_file(const std::string& dir, int n) {
  return read_file(dir + "/" + hit_file_name(n));
}

FixtureDir::~FixtureDir() {
  for (const std::string& path : paths) unlink(path.c_str());
  // rmdir removes only an empty directory, so a file not made through add() keeps it in place.
  rmdir(dir.c_str());
}

std::string FixtureDir::add(const std::string& name, const std::string& data) {
  std::string path = dir + "/" + name;
  write_file(path, data);
  paths.push_back(path);
  return path;
}

bool strict_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t more = 0;
    // Bounds of the second byte, narrowed below for four lead bytes: E0 and F0 exclude overlong
    // forms, ED excludes surrogates (ED A0 80 fails), and F4 excludes values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // i + more is the last byte of the sequence: E2 82 at the end of s has more = 2 and fails
    // here.
    if (i + more >= s.size()) return false;
    const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (size_t k = 2; k <= more; ++k) {
      const unsigned char ck = static_cast<unsigned char>(s[i + k]);
      if (ck < 0x80 || ck > 0xBF) return false;
    }
    i += more + 1;
  }
  return true;
}

}  // namespace quorvendalis_test
