#include "platform/xbase/xbase_error.h"

namespace xbase {

const char* error_description(int code) {
  switch (code) {
    case kOk: return "No error";
    case kEnd: return "End of table";
    case kErrCreate: return "Creating File";
    case kErrOpen: return "Opening File";
    case kErrRead: return "Reading File";
    case kErrWrite: return "Writing to File";
    case kErrLock: return "Locking File";
    case kErrDataFile: return "Data File Damaged";
    case kErrIndexFile: return "Index File Damaged";
    case kErrFieldName: return "Unknown Field Name";
    case kErrTagName: return "Unknown Tag Name";
    case kErrMemory: return "Out of Memory";
    case kErrParameter: return "Unexpected Parameter";
    default: return "Unknown Error";
  }
}

}  // namespace xbase
