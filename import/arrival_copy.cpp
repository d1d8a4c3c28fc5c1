#include "import/arrival_copy.h"

#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"

namespace {

constexpr size_t kChunk = size_t(8) << 20;
constexpr std::string_view kTemporaryPrefix = ".freqimp-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// An absolute host path with "." components and doubled slashes removed,
// so that two spellings of one directory compare equal.
std::string normal_host_path(std::string_view path_text) {
  std::string host;
  if (!dos::host_path(path_text, &host)) return {};
  if (host.empty() || host[0] != '/') host = dos::current_directory() + "/" + host;
  std::string out;
  size_t pos = 0;
  while (pos < host.size()) {
    size_t slash = host.find('/', pos);
    if (slash == std::string::npos) slash = host.size();
    std::string_view part(host.data() + pos, slash - pos);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    pos = slash + 1;
  }
  return out.empty() ? "/" : out;
}

std::string last_component(const std::string& host) {
  size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

bool fail(std::string* reason, const std::string& why) {
  *reason = why;
  return false;
}

bool fail_errno(std::string* reason) { return fail(reason, std::strerror(errno)); }

// Copies every byte of `in` to `out`, checks the sizes and syncs `out`.
// Each piece is sent on to the disk as soon as it is copied, so that the
// closing sync waits for little more than the last piece.
bool copy_contents(const dos::File& in, const dos::File& out,
                   std::string* reason) {
  int64_t size = dos::file_size(in);
  if (size < 0) return fail_errno(reason);
  int64_t offset = 0;
  for (;;) {
    ssize_t put = dos::copy_between(in, out, kChunk, offset);
    if (put < 0) return fail_errno(reason);
    if (put == 0) break;
    dos::start_writeback(out, offset, put);
    offset += put;
  }
  if (offset != size || dos::file_size(in) != size) {
    return fail(reason, "the file changed while it was copied");
  }
  if (dos::file_size(out) != size) return fail(reason, "the copy is short");
  if (!dos::sync_file(out)) return fail_errno(reason);
  return true;
}

// Gives the finished temporary file the name `dest_text`, spelled as
// written: an entry of the same name in another letter case is the same
// DOS name and is replaced too.
bool publish(const std::string& temp_text, const std::string& dest_text,
             std::string_view file_name, std::string* reason) {
  std::string dest_host;
  if (!dos::host_path(dest_text, &dest_host)) return fail_errno(reason);
  if (last_component(dest_host) != file_name && dos::file_exists(dest_host) &&
      !dos::remove_file(dest_host)) {
    return fail_errno(reason);
  }
  if (!dos::rename_file(temp_text, dest_text)) return fail_errno(reason);
  if (!dos::sync_directory_of(dest_text)) return fail_errno(reason);
  return true;
}

}  // namespace

std::string temporary_copy_name(std::string_view file_name) {
  std::string name(kTemporaryPrefix);
  name += file_name;
  name += kTemporarySuffix;
  return name;
}

CopyStatus copy_arrived_file(std::string_view source_text,
                             std::string_view download_dir,
                             std::string_view file_name,
                             dos::FileIdentity* identity, std::string* reason) {
  std::string dest_text = std::string(download_dir) + std::string(file_name);
  std::string source_host = normal_host_path(source_text);
  if (!source_host.empty() && source_host == normal_host_path(dest_text)) {
    return CopyStatus::kAlreadyThere;
  }
  dos::File in;
  // Shared opening: a receiver that holds the file exclusively keeps it.
  // Regular files only: a pipe or device under the name would never end,
  // and a link would deliver whatever it points at.
  if (!dos::open_file(source_text, dos::OpenMode::kReadFileNoLink, dos::Share::kDenyNone, &in)) {
    if (errno == ELOOP) fail(reason, "it is a symbolic link, not a file");
    else fail_errno(reason);
    return CopyStatus::kFailed;
  }
  if (!dos::file_identity(in, identity)) {
    fail_errno(reason);
    dos::close_file(&in);
    return CopyStatus::kFailed;
  }
  std::string temp_text =
      std::string(download_dir) + temporary_copy_name(file_name);
  dos::File out;
  bool ok = dos::open_file(temp_text, dos::OpenMode::kCreate,
                           dos::Share::kNoFlock, &out) ||
            fail_errno(reason);
  ok = ok && copy_contents(in, out, reason);
  dos::close_file(&in);
  dos::close_file(&out);
  ok = ok && publish(temp_text, dest_text, file_name, reason);
  if (!ok) {
    dos::remove_file(temp_text);
    return CopyStatus::kFailed;
  }
  return CopyStatus::kCopied;
}

void remove_stale_copies(std::string_view download_dir) {
  std::string pattern = std::string(download_dir) +
                        temporary_copy_name("*");
  dos::FindHandle handle;
  dos::FindEntry entry;
  for (bool found = dos::find_first(pattern, dos::kHidden, &handle, &entry);
       found; found = dos::find_next(&handle, &entry)) {
    if (entry.name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size()) {
      dos::remove_file(std::string(download_dir) + entry.name);
    }
  }
}
