#include "door/activity_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/dos/dos.h"

namespace {

// English month names whatever the host's locale says.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// True when the log may be opened for appending without waiting: it is
// missing (it will be created) or it is a regular file. Regular files are
// the only entries that carry the archive attribute. A log missing at the
// first look may be there at the second, made in between by another node's
// door: it is looked at again rather than taken for an entry that is no file.
bool log_takes_records(const std::string& path) {
  constexpr int kLooks = 3;
  unsigned all = dos::kHidden | dos::kSystem | dos::kDirectory;
  for (int look = 0; look < kLooks; ++look) {
    dos::FindHandle handle;
    dos::FindEntry entry;
    if (dos::find_first(path, all, &handle, &entry)) {
      return (entry.attributes & dos::kArchive) != 0 && (entry.attributes & dos::kDirectory) == 0;
    }
    if (!dos::file_exists(path)) return true;
  }
  return false;
}

}  // namespace

std::string log_stamp() {
  std::tm t = dos::local_now();
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%02d-%s %02d:%02d:%02d MX40", t.tm_mday % 100,
                kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_hour % 100, t.tm_min % 100,
                t.tm_sec % 100);
  return stamp;
}

void log_line(const std::string& log_file, const char* format, ...) {
  const std::string& path = log_file;
  if (path.empty() || !log_takes_records(path)) return;
  char small[512];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return;
  std::string record;
  if (static_cast<size_t>(length) < sizeof small) {
    record.assign(small, static_cast<size_t>(length));
  } else {
    record.resize(static_cast<size_t>(length) + 1);
    va_start(args, format);
    std::vsnprintf(record.data(), record.size(), format, args);
    va_end(args);
    record.resize(static_cast<size_t>(length));
  }
  dos::File file;
  if (!dos::open_file(path, dos::OpenMode::kAppendCreate, dos::Share::kNoFlock, &file)) return;
  dos::write_append(file, record.data(), record.size());
  dos::close_file(&file);
}

std::string printable_text(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}
