// Error codes of the table engine. Every engine operation that can fail
// returns one of these (0 on success); a program that ends on an engine
// error uses the low eight bits of the negative code as its exit status.
#pragma once

namespace xbase {

enum ErrorCode : int {
  kOk = 0,
  kEnd = 3,               // not an error: skip or go-to-first ran off the table
  kErrCreate = -10,       // a file could not be created (or exists already)
  kErrOpen = -20,         // a file exists but could not be opened
  kErrRead = -30,         // a read failed or came up short
  kErrWrite = -40,        // a write failed or came up short (disk full)
  kErrLock = -50,         // a lock was refused on every attempt
  kErrDataFile = -60,     // the table file is damaged or not a table
  kErrIndexFile = -70,    // the index file is damaged or not a compound index
  kErrFieldName = -80,    // unknown field name
  kErrTagName = -90,      // unknown tag name
  kErrMemory = -100,      // memory could not be had
  kErrParameter = -110,   // an operation was called in a state it cannot serve
};

// Short description shown with the error number in the engine's message.
const char* error_description(int code);

}  // namespace xbase
