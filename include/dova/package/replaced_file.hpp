#pragma once

// Files written whole or not at all. The new contents go to a temporary file beside the file they
// replace, which is renamed over it once complete and durable: the file holds either its old
// contents or all of the new ones, whatever fails or interrupts the writing. Dropped before that,
// the temporary file is removed and the target is untouched.
//
// Replacing a file behaves as writing it in place would:
// - a file the user could not write is refused (Io(Permission denied)), a directory too
//   (Io(Is a directory));
// - the new file keeps the replaced one's permission bits, and its owner and group where the user
//   may set them (root, or the group for a member of it); set-user-id, set-group-id and sticky
//   bits are not carried over, so new contents never inherit a program's privileges. A new file
//   gets read and write for all, less the umask;
// - through a symbolic link, the file it names is replaced (or created, when the link dangles)
//   and the link stays. At most 40 links are followed, as in a path search (Io(Too many levels of
//   symbolic links)).
// What cannot be replaced is written to directly: a device, a pipe or a terminal (such as
// /dev/null), and the process's standard output by any name, the file it is redirected to
// included. Two differences remain: the temporary file needs a directory the user may write, so
// a writable file in a directory the user may not write is refused (Io(Permission denied))
// rather than overwritten in place, which could leave it half written; and a file with more than
// one name (hard links) gets the new contents under the name given only, the other names keeping
// the old file.
//
// Every error is Io with the operating system's error and names no file: the caller knows which
// file it asked for.
//
// The steps are apart so that a caller can do more around them: hold signals while the temporary
// file is created and register it for removal, sync many files at once, rename several files
// together. A caller with one file and no such needs calls create(), write() and commit().

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dova/package/error.hpp"

namespace dova::package {

// The system's names of the process's standard output: /dev/stdout, /dev/fd/1 and
// /proc/self/fd/1. Through them the open descriptor is written to; replacing the file behind
// it would leave the descriptor on a file no longer there.
bool is_standard_output_name(std::string_view path);

// Whether `path` names a file that is written to directly rather than replaced: the process's
// standard output by any name, or an existing device, pipe or terminal.
bool is_written_directly(const std::string& path);

// Whether `path` names the process's standard output: one of the system's names, or any path to
// the file that is open as standard output. A caller that buffers standard output flushes it
// before writing there.
bool names_standard_output(const std::string& path);

class ReplacedFile {
 public:
  // Finds what `path` names and how it is to be written, creating nothing: the file replaced
  // (links followed), whether the user may write it and its attributes, or that it is written to
  // directly. An empty path is Io(No such file or directory), one holding a NUL byte
  // Io(Invalid argument).
  static Result<ReplacedFile> prepare(const std::string& path);
  // The process's standard output, written to directly and left open; ready to write, with
  // nothing to open.
  static ReplacedFile standard_output();
  // Creates the temporary file beside the target, or opens the file written directly. Called
  // once, after prepare(); a second call is Io(Device or resource busy).
  Result<void> open();
  // prepare() and open().
  static Result<ReplacedFile> create(const std::string& path);

  ReplacedFile(ReplacedFile&& other) noexcept;
  ReplacedFile& operator=(ReplacedFile&& other) noexcept;
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;
  // Closes the file and removes the temporary file unless it was renamed into place.
  ~ReplacedFile();

  // True when the file is written to directly rather than replaced.
  bool direct() const { return direct_; }
  // True when the file is the process's standard output (written directly, left open).
  bool writes_standard_output() const { return direct_ && !owns_fd_; }
  // The file replaced on rename (or written directly): the path as given, or the file a symbolic
  // link names.
  const std::string& target() const { return target_; }
  // The temporary file, once open and until renamed; empty for a file written directly.
  const std::string& temporary() const { return temporary_; }
  // The directory the target lies in ("." for a bare name), where the rename must be made
  // durable; empty for a file written directly.
  std::string directory() const;
  // The open file to write to; -1 before open() and after close().
  int fd() const { return fd_; }

  // Writes all of `bytes`, at most 128 KiB per call: the page cache fills a new file much more
  // slowly from one large write.
  Result<void> write(std::span<const std::uint8_t> bytes);
  // Gives the new file its attributes: the replaced file's, or the usual ones for a new file.
  // Nothing to do for a file written directly.
  Result<void> set_attributes();
  // Makes the data and attributes durable; nothing to do for a file written directly. A caller
  // syncing many files at once does it itself instead, through fd().
  Result<void> sync();
  // Closes the file; a delayed write error can show up here. Standard output stays open.
  Result<void> close();
  // Renames the temporary file over the target; nothing to do for a file written directly or
  // once done. Before open(), Io(Bad file descriptor). Durable once the directory is synced.
  Result<void> replace();
  // set_attributes(), sync(), close(), replace() and sync_directory(directory()): one file on
  // its own, in place and durable.
  Result<void> commit();

 private:
  struct Attributes {
    mode_t mode;
    uid_t owner;
    gid_t group;
  };
  ReplacedFile() = default;
  void release() noexcept;

  std::string target_;
  std::string temporary_;
  std::optional<Attributes> replaced_;  // none for a new file
  int fd_ = -1;
  bool direct_ = false;
  bool owns_fd_ = true;  // false for standard output
  bool opened_ = false;  // open() has succeeded once
};

// Makes a directory's entries durable, such as files just renamed into it. A file system that
// cannot sync a directory counts as success.
Result<void> sync_directory(const std::string& path);

}  // namespace dova::package
