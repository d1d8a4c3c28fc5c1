// Whole-file reads and replacements of freqcfg, through the operating-system
// services, so that configured DOS-style directories work as everywhere else.
#pragma once

#include <string>
#include <string_view>

// `dir` joined with a bare file name ("" is the current directory).
std::string file_in_directory(std::string_view dir, std::string_view name);

// Reads up to `limit` bytes of the file at `path_text` into *bytes; *size
// receives the file's full size. False with errno set when it cannot be read.
bool read_file_prefix(const std::string& path_text, size_t limit,
                      std::string* bytes, int64_t* size);

// Replaces the two files `names[i]` in `dir` by `contents[i]`. Each new file
// is written whole under a temporary name in `dir`, flushed to disk and then
// renamed over the old one, so a reader sees either the old or the new
// file, never a part. Nothing is renamed until both are written. On failure
// fills *error and removes the temporary files.
bool replace_files(std::string_view dir, const std::string (&names)[2],
                   const std::string (&contents)[2], std::string* error);
