// SPDX-License-Identifier: Zlib
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "compressor.h"

namespace quorvendalis {

namespace {

// Made beside the name it replaces, so that the rename stays on one file
// system; a fixed short stem keeps it within any name length the output has.
const char kTempStem[] = ".Quorvendalis-XXXXXX";

// Whether a temporary file may replace the output name: a missing name, a
// symbolic link, or a regular file of one link that the job may write. A link
// is replaced itself, never written through, so the file it leads to keeps
// its owner, bits and text whoever made the link. Anything else (a FIFO, a
// device, a file of several links, a name that cannot be looked at) is
// written in place, where it fails, if it must, as before.
bool replaceable(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISLNK(st.st_mode)) return true;
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return false;
  return faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
}

// The input's owner and group where the system allows, and at most its
// permission bits. An output that cannot have the input's group keeps only
// the owner's bits: its group and the others are not those the input lets in.
bool give_input_access(int fd, const struct stat& input) {
  mode_t mode = input.st_mode & 0777;
  if (fchown(fd, input.st_uid, input.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), input.st_gid) != 0)
    mode &= 0700;
  return fchmod(fd, mode) == 0;
}

}  // namespace

bool open_job_output(const std::string& name, const struct stat& input, JobOutput* out) {
  out->name = name;
  out->temp.clear();
  out->fd = -1;
  if (replaceable(name)) {
    const size_t slash = name.rfind('/');
    out->temp = (slash == std::string::npos ? "" : name.substr(0, slash + 1)) + kTempStem;
    out->fd = make_partial_output(out->temp.data());
    if (out->fd >= 0 && give_input_access(out->fd, input)) return true;
    const int err = errno;
    if (out->fd >= 0) close(out->fd);
    discard_job_output(out);
    errno = err;
    // A file that exists may still be written where a new one cannot be
    // made, in a directory closed to writing, say.
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
      errno = err;
      return false;
    }
  }
  // A link that cannot be replaced is refused rather than followed.
  out->fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (out->fd < 0) return false;
  // Written in place, a regular file loses what the input does not allow;
  // a FIFO or device is the user's and stays as it is.
  struct stat st;
  if (fstat(out->fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const mode_t narrowed = st.st_mode & input.st_mode & 0777;
    // Someone else's file that the job may write but not change stays so.
    if ((st.st_mode & 07777) != narrowed) fchmod(out->fd, narrowed);
  }
  return true;
}

bool keep_job_output(JobOutput* out) {
  if (out->temp.empty()) return true;
  if (rename(out->temp.c_str(), out->name.c_str()) != 0) {
    const int err = errno;
    discard_job_output(out);
    errno = err;
    return false;
  }
  forget_partial_output();
  out->temp.clear();
  return true;
}

void discard_job_output(JobOutput* out) {
  if (out->temp.empty()) return;
  unlink(out->temp.c_str());
  forget_partial_output();
  out->temp.clear();
}

}  // namespace quorvendalis
