// A real tosser takes our file requests: crashmail scans a *.MSG netmail
// area holding messages of ours and packs them into a type-2 packet, which
// is parsed here.
//
// crashmail's habits (measured): it opens only lower-case "N.msg" names and
// never exports 1.msg (its high-water mark), so the second message of each
// area is the one checked; zones come from INTL (else its own zone) and
// points from FMPT/TOPT; File Request, Local and Kill/Sent are cleared when
// it routes a message, while private, crash and hold survive. It marks the
// stored message Sent after packing it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/network_list.h"
#include "common/stored_message.h"
#include "platform/bytes/byte_order.h"

namespace fs = std::filesystem;

namespace {

constexpr std::time_t kWhen = 1000000000;  // 09 Sep 01 01:46:40 UTC

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

uint16_t u16(const std::string& bytes, size_t offset) {
  return le::load_u16(bytes.data() + offset);
}

struct Address {
  int zone, net, node, point;
  bool operator==(const Address&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Address& a) {
  return os << a.zone << ":" << a.net << "/" << a.node << "." << a.point;
}

// The first message of a type-2+ packet (58-byte header, then the packed
// message: fixed fields and the date, to, from, subject and text, each
// NUL-terminated; crashmail writes the date as long as it is, here 18
// characters and the NUL, not padded to 20).
struct PacketMessage {
  Address orig, dest;
  uint16_t attribute = 0;
  std::string date, to, from, subject, text;
};

bool parse_packet(const std::string& p, PacketMessage* m) {
  if (p.size() < 58 + 14 || u16(p, 18) != 2 || u16(p, 58) != 2) return false;
  m->orig = {u16(p, 46), u16(p, 58 + 6), u16(p, 58 + 2), u16(p, 50)};
  m->dest = {u16(p, 48), u16(p, 58 + 8), u16(p, 58 + 4), u16(p, 52)};
  if (u16(p, 34) != m->orig.zone || u16(p, 36) != m->dest.zone) return false;
  m->attribute = u16(p, 58 + 10);
  size_t pos = 58 + 14;
  for (std::string* text : {&m->date, &m->to, &m->from, &m->subject, &m->text}) {
    size_t nul = p.find('\0', pos);
    if (nul == std::string::npos) return false;
    *text = p.substr(pos, nul - pos);
    pos = nul + 1;
  }
  return true;
}

struct TossCase {
  const char* name;
  const char* own;          // our own_address, also crashmail's AKA
  const char* destination;  // the remote system, a NODE of crashmail
  const char* hold_flag;
  Address orig, dest;
  const char* flow_extension;
  uint16_t packet_attribute;
  const char* control_lines;  // as they must reach the packet
};

class CrashmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/crashmail", X_OK) != 0) GTEST_SKIP() << "crashmail is not installed";
    setenv("TZ", "UTC", 1);
    tzset();
    char pattern[] = "/tmp/freq-crashmail-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void write_config(const TossCase& c) {
    std::ofstream cfg(dir_ / "crashmail.prefs");
    const std::string d = dir_.string();
    cfg << "SYSOP \"Test Sysop\"\nLOGFILE \"" << d << "/crashmail.log\"\nLOGLEVEL 6\n"
        << "STATSFILE \"" << d << "/crashmail.stats\"\nDEFAULTZONE " << c.orig.zone << "\n"
        << "INBOUND \"" << d << "/in\"\nOUTBOUND \"" << d << "/out\"\n"
        << "TEMPDIR \"" << d << "/tmp\"\nCREATEPKTDIR \"" << d << "/tmp\"\n"
        << "PACKETDIR \"" << d << "/out\"\n"
        << "AKA " << c.own << "\nDOMAIN \"FidoNet\"\n"
        << "NODE " << c.destination << " \"\" \"\" PACKNETMAIL\n"
        << "ROUTE \"*:*/*.*\" \"" << c.destination << "\" " << c.own << "\n"
        << "NETMAIL \"NETMAIL\" " << c.own << " MSG \"" << d << "/netmail\"\n";
  }

  fs::path dir_;
};

}  // namespace

TEST_F(CrashmailTest, PacksOurRequestsWithTheirAddressesSubjectAndAttributes) {
  const TossCase cases[] = {
      {"crash request in the own zone", "2:250/1", "2:250/9", "N", {2, 250, 1, 0},
       {2, 250, 9, 0}, ".cut", 0x0003, "\x01MSGID: 2:250/1.0 b2d05e00\r\n"},
      {"held request from a point: FMPT carries the point", "2:250/1.5", "2:250/9", "Y",
       {2, 250, 1, 5}, {2, 250, 9, 0}, ".hut", 0x0201,
       "\x01MSGID: 2:250/1.5 b2d05e00\r\n\x01" "FMPT 5\r\n"},
      {"other zone: INTL carries both zones", "1:100/2", "2:250/9", "N", {1, 100, 2, 0},
       {2, 250, 9, 0}, ".cut", 0x0003,
       "\x01MSGID: 1:100/2.0 b2d05e00\r\n\x01INTL 2:250/9.0 1:100/2.0\r\n"},
  };
  for (const TossCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    for (const char* sub : {"netmail", "in", "out", "tmp"}) fs::create_directories(dir_ / sub);
    const std::string area = (dir_ / "netmail").string() + "\\";
    for (int expected = 1; expected <= 2; ++expected) {
      int32_t number = 0;
      ASSERT_EQ(store_request_message(c.own, area,
                                      {"FILES.ZIP", c.destination, hold_flag_holds(c.hold_flag)},
                                      kWhen, &number),
                StoredMessageStatus::kOk);
      ASSERT_EQ(number, expected);
      fs::rename(dir_ / "netmail" / (std::to_string(number) + ".MSG"),
                 dir_ / "netmail" / (std::to_string(number) + ".msg"));
    }
    write_config(c);
    std::string command = "crashmail SETTINGS '" + (dir_ / "crashmail.prefs").string() +
                          "' SCAN >'" + (dir_ / "crashmail.out").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_bytes(dir_ / "crashmail.out");

    fs::path packet;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.path().extension() == ".cut" || entry.path().extension() == ".hut") {
        packet = entry.path();
      }
    }
    ASSERT_FALSE(packet.empty()) << read_bytes(dir_ / "crashmail.log");
    EXPECT_EQ(packet.extension(), c.flow_extension);
    PacketMessage m;
    ASSERT_TRUE(parse_packet(read_bytes(packet), &m));
    EXPECT_EQ(m.orig, c.orig);
    EXPECT_EQ(m.dest, c.dest);
    EXPECT_EQ(m.attribute, c.packet_attribute);
    EXPECT_EQ(m.date, "09 Sep 01 01:46:40");
    EXPECT_EQ(m.to, "System Operator");
    EXPECT_EQ(m.from, "FREQ MOXEL");
    EXPECT_EQ(m.subject, "FILES.ZIP");
    const std::string ours = std::string(c.control_lines) +
                             "Thank you for the file.\r\r--- FREQ MOXEL v1.00\r";
    EXPECT_EQ(m.text.substr(0, ours.size()), ours);

    // The tosser read our File Request message and marked it Sent (0x0008).
    std::string stored = read_bytes(dir_ / "netmail" / "2.msg");
    ASSERT_GE(stored.size(), 190u);
    uint16_t ours_attribute = c.hold_flag[0] == 'Y' ? 0x0B81 : 0x0983;
    EXPECT_EQ(u16(stored, 186), ours_attribute | 0x0008);
  }
}
