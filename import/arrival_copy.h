// Delivering one arrived file into the download directory.
//
// Invariant: the file appears under its real name in the download directory
// only whole. The data goes to a temporary name in that directory, is
// checked (every byte written, sizes equal) and synced, and is then renamed
// into place and the directory synced. Only after copy_arrived_file has
// returned kCopied may the caller delete the inbound copy: a process killed
// at any instant leaves either the old state (the inbound file, perhaps a
// temporary file that the next attempt replaces) or the finished copy.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/dos.h"

enum class CopyStatus {
  kCopied,        // the file is in place under its name, on disk
  kAlreadyThere,  // source and destination are the same file: nothing done
  kFailed,        // nothing changed under the destination name
};

// The temporary name used for `file_name` in the download directory: a
// hidden name longer than any requested name, so it never meets one.
std::string temporary_copy_name(std::string_view file_name);

// Copies `source_text` (a path text) to `download_dir` + `file_name`,
// replacing a file of that name there (also one spelled in another letter
// case: the copy is named as `file_name` is written). Only a regular file
// is copied: a symbolic link under the name is refused, not followed, so
// that nobody who can write into the inbound directory can publish what
// the link points at. On kCopied, *identity is that of the file copied
// (to tell it from a later arrival under its name); on kFailed, *reason
// says why.
CopyStatus copy_arrived_file(std::string_view source_text,
                             std::string_view download_dir,
                             std::string_view file_name,
                             dos::FileIdentity* identity, std::string* reason);

// Removes temporary copies left in `download_dir` by a run that was killed.
void remove_stale_copies(std::string_view download_dir);
