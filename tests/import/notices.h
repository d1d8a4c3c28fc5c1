// The arrival notices a freqimp run left in its message base, read back as
// a reader of each base type finds them, and the lines of FILES.BBS.
#pragma once

#include <gtest/gtest.h>

#include <compare>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/jam/jam.h"
#include "platform/jam/jam_format.h"
#include "tests/import/hudson_base.h"
#include "tests/import/installation.h"

namespace import_test {

struct Notice {
  std::string recipient;
  std::string subject;
  auto operator<=>(const Notice&) const = default;
};

inline void PrintTo(const Notice& n, std::ostream* os) {
  *os << "to \"" << n.recipient << "\" about \"" << n.subject << "\"";
}

// Where each base type keeps its messages in an installation seeded by
// seed_message_base: type 1 a Hudson base in MSGS, type 2 the JAM base
// MSGS/FREQ, type 3 stored messages in MSGS.
inline void seed_message_base(const Installation& inst, PathsFields* p, int type) {
  p->msgbase_type = int16_t(type);
  if (type == 2) {
    p->msgbase_path = "C:\\MSGS\\FREQ";
  } else if (type == 1) {
    hudson_test::make_empty_base(inst.messages());
    write_file(inst.root() / "msg.txt", "Hello @SYSOP@\r");
  }
}

inline std::vector<Notice> jam_notices(const Installation& inst) {
  std::vector<Notice> out;
  jam::Base base;
  std::string path = (inst.messages() / "FREQ").string();
  if (!fs::exists(path + ".jdx")) return out;
  if (jam::prepare_base(&base, path, 0) != jam::kOk || jam::open_base(&base) != jam::kOk) {
    jam::release_base(&base);
    return out;
  }
  uint32_t count = uint32_t(fs::file_size(path + ".jdx") / 8);
  for (uint32_t i = 0; i < count; ++i) {
    jam::IndexRecord index;
    jam::MessageHeader header;
    std::string area;
    std::vector<jam::Subfield> fields;
    if (jam::read_index_record(&base, base.header.base_msg_num + i, &index) != jam::kOk ||
        jam::read_message_header(&base, index, &header, &area) != jam::kOk)
      continue;
    jam::decode_subfields(area, &fields);
    Notice n;
    for (const jam::Subfield& f : fields) {
      if (f.lo_id == jam::kSubject) n.subject = std::string(f.data);
      if (f.lo_id == jam::kReceiverName) n.recipient = std::string(f.data);
    }
    out.push_back(n);
  }
  jam::release_base(&base);
  return out;
}

// Every notice in the base of `type`; a Hudson base is checked for
// consistency on the way (a failure names the problems).
inline std::vector<Notice> read_notices(const Installation& inst, int type) {
  std::vector<Notice> out;
  if (type == 3) {
    for (const auto& entry : fs::directory_iterator(inst.messages())) {
      // What a reader takes for a message: N.MSG, not a working copy.
      if (entry.path().extension() != ".MSG") continue;
      std::string msg = read_file(entry.path());
      if (msg.size() >= 190) out.push_back({msg.c_str() + 36, msg.c_str() + 72});
    }
  } else if (type == 2) {
    out = jam_notices(inst);
  } else if (type == 1) {
    std::vector<std::string> problems;
    hudson_test::Base base = hudson_test::read_base(inst.messages(), &problems);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    for (const hudson_test::Message& m : base.messages) out.push_back({m.recipient, m.subject});
  }
  return out;
}

// How many notices went to each (recipient, subject).
inline std::map<Notice, int> notice_counts(const Installation& inst, int type) {
  std::map<Notice, int> counts;
  for (const Notice& n : read_notices(inst, type)) ++counts[n];
  return counts;
}

// FILES.BBS lines by the file name they begin with (their first word).
inline std::map<std::string, int> listed_names(const Installation& inst) {
  std::map<std::string, int> names;
  std::istringstream lines(read_file(inst.download() / "FILES.BBS"));
  for (std::string line; std::getline(lines, line);) ++names[line.substr(0, line.find(' '))];
  return names;
}

}  // namespace import_test
