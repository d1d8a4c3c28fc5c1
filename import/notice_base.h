// The message base that takes the arrival notices, as a delivery uses it:
// a mark of where the base stands before a notice, the notice itself, and
// whether a notice was added since a mark (so that a run finishing a
// delivery an earlier run began writes the notice only when that run had
// not). One implementation per base type; arrival_notice.h picks the one
// the paths record configures.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/paths_record.h"  // MessageBaseType

enum class NoticeStatus {
  kDone,                 // written, or its failure reported by its writer
  kStoredMessageFailed,  // type 3: the *.MSG file could not be written;
                         // the failure text is printed, the run must end (1)
};

class NoticeBase {
 public:
  virtual ~NoticeBase() = default;

  // Where the base stands now, in the base's own count (0 for a base not
  // there yet).
  virtual int64_t mark() const = 0;

  // The notice to `recipient` that `file_name` (described by
  // `description`) has arrived. Failures are printed here.
  virtual NoticeStatus write(std::string_view recipient, std::string_view file_name,
                             std::string_view description) = 0;

  // True when a notice to `recipient` about `file_name` was added after
  // `mark`, as a reader of the base would find it.
  virtual bool holds_since(int64_t mark, std::string_view recipient,
                           std::string_view file_name) const = 0;
};
