// Drop-file parsers, key decoder, local screen model, session clock and
// link writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/bytes/byte_order.h"
#include "platform/dos/dos.h"
#include "platform/dos/link_io.h"
#include "platform/kit/drop_file.h"
#include "platform/kit/input.h"
#include "platform/kit/link.h"
#include "platform/kit/screen.h"
#include "platform/kit/session_clock.h"

namespace kit {
namespace {

// Feeds handmade bytes, made-up times and real pipes to the kit's drop-file parsers, key decoder,
// screen model, session clock and link, and compares the results with values worked out by hand.
// The larger tests walk a table: a new object takes one case's input, and the case's label goes
// into the trace so that a failure names it. The clock takes the time as an argument, so minutes
// of a session pass without waiting. The link tests touch state shared by the whole process, so
// they put back descriptor flags and stop watching the wake descriptor before they end.
std::string lines(const std::vector<std::string>& text, const char* end = "\r\n") {
  std::string out;
  for (const auto& line : text) out += line + end;
  return out;
}

// EXITINFO.BBS record of the given size with the fields the kit reads.
std::string exitinfo(unsigned baud, const std::string& name, bool ansi,
                     int elapsed, int screen_length, int time_limit,
                     size_t size = 1100) {
  // Zero filling gives the fields not set below a known value, so a parser reading the wrong
  // offset gets 0 and not chance data.
  std::string bytes(size, '\0');
  le::store_u16(bytes.data(), uint16_t(baud));
  // The name is a counted string: its length in byte 241, its characters from 242 on. The replace
  // below swaps equal numbers of bytes, so the offsets after it don't move.
  bytes[241] = static_cast<char>(name.size());
  bytes.replace(242, name.size(), name);
  // The byte without ANSI is 0x02 and not 0, so a parser that merely asked whether it is nonzero
  // would wrongly report ANSI.
  bytes[360] = ansi ? 0x08 : 0x02;
  // Minutes left are the limit less this: a limit of 60 with 10 elapsed must parse as 50.
  bytes[387] = static_cast<char>(elapsed);
  bytes[389] = static_cast<char>(screen_length);
  le::store_u16(bytes.data() + 435, uint16_t(time_limit));
  return bytes;
}

// One drop file and what must come out of it. The node number in `want` is not compared here; it
// has a test of its own.
struct DropCase {
  const char* label;
  DropFormat format;
  std::string bytes;
  DropInfo want;
};

// The handle defaults to -1, the value expected wherever the caller does not come over a socket,
// even if the file has a handle line reading 0.
DropInfo info(const char* name, long baud, int length, int minutes, bool ansi,
              CommType comm, int port, int handle = -1) {
  DropInfo i;
  i.caller_name = name;
  i.baud_rate = baud;
  i.screen_length = length;
  i.minutes_left = minutes;
  i.ansi = ansi;
  i.comm = comm;
  i.port = port;
  i.handle = handle;
  return i;
}

// The base files hold decoys next to the values wanted, such as a second speed line, so a parser
// that is one line off fails the comparison.
TEST(DropFile, EveryFormatFromItsPublishedLayout) {
  std::vector<std::string> door_sys = {
      "COM1:", "38400", "8", "1", "38400", "Y", "N", "Y", "Y", "Jane Doe",
      "Hometown, ST", "555-1212", "555-1213", "SECRET", "100", "12",
      "01/01/24", "2700", "45", "GR", "22", "N", "1,2,3", "1", "12/31/99",
      "17", "Z", "0", "0", "0", "9999", "01/01/70", "C:\\BBS\\", "C:\\BBS\\GEN\\",
      "Sysop", "Jane", "00:00", "Y", "N", "Y", "7", "0", "01/01/24", "12:00",
      "11:00", "99", "0", "0", "0", "None", "0", "0"};
  // The speed is a code here: "3" in the second line must give 9600, although 38400 stands further
  // down. The local variant below uses code "5" and must give 0.
  std::vector<std::string> callinfo = {
      "Jim Caller", "3", "Bakersfield, CA", "1000", "50", "COLOR", "PW", "1",
      "0", "12:44", "12:44 05/08/89", "ABC", "0", "100", "0", "10",
      "555-555-5555", "05/08/89 12:44", "NOVICE", "All", "04/24/89", "190",
      "23", "808", "0", "2", "8", "REMOTE", "COM1", "06/26/58", "38400",
      "FALSE", "Normal Connection", "05/08/89 13:44", "1", "0"};
  // Time left is in seconds with a fraction: 1800.50 must become 30 whole minutes. The local
  // variant changes the remote flag, l[14], and the speed, l[20].
  std::vector<std::string> chain = {
      "27", "EDITOR", "Bob Marx", "", "25", "M", "100", "10/14/91", "80",
      "25", "255", "0", "0", "1", "1", "1800.50", "C:\\WWIV\\GFILES\\",
      "C:\\WWIV\\DATA\\", "911022.LOG", "BBS.LOG", "2400", "1", "B.U.G. Bytes",
      "Pat Marr", "64000", "0", "1079", "19", "2", "2", "8N1"};
  // No screen length is taken from this format, so 24 is expected. The speed wanted is the 9600 of
  // the fifth line, not the 38400 near the end.
  std::vector<std::string> sfdoors = {
      "5", "Sam Spade", "PW", "Sam", "9600", "2", "30", "40000", "C:\\SF",
      "TRUE", "50", "0", "0", "60", "39000", "0", "FALSE", "FALSE", "FALSE",
      "38400", "TRUE", "1", "1", "1"};
  // The local variants edit a copy inside a lambda, which leaves the remote file as it was for the
  // other cases. A local caller has speed 0 even where the file still says 38400, as in the
  // DOOR.SYS variant. Names have edges too: "BOB" and "SMITH" are joined by one blank, "SYSOP"
  // with an empty last name gets no trailing blank, and an empty real name falls back to the
  // handle.
  const DropCase cases[] = {
      {"DOOR32.SYS telnet", DropFormat::kDoor32Sys,
       lines({"2", "7", "38400", "Test BBS 1.0", "1", "John Caller", "JC", "100", "45", "1", "1"}),
       info("John Caller", 38400, 24, 45, true, CommType::kSocket, 0, 7)},
      {"DOOR32.SYS local, LF ends", DropFormat::kDoor32Sys,
       lines({"0", "0", "0", "BBS", "1", "", "Handle Only", "10", "20", "0", "1"}, "\n"),
       info("Handle Only", 0, 24, 20, false, CommType::kLocal, 0)},
      {"DOOR.SYS", DropFormat::kDoorSys, lines(door_sys),
       info("Jane Doe", 38400, 22, 45, true, CommType::kSerial, 1)},
      {"DOOR.SYS local COM0", DropFormat::kDoorSys,
       [&] { auto l = door_sys; l[0] = "COM0:"; l[19] = "NG"; return lines(l); }(),
       info("Jane Doe", 0, 22, 45, false, CommType::kLocal, 0)},
      {"DORINFO1.DEF", DropFormat::kDorinfo,
       lines({"Test BBS", "Sy", "Sop", "COM2", "19200 BAUD,N,8,1", "0", "BOB", "SMITH",
              "Town", "1", "100", "33", "-1"}),
       info("BOB SMITH", 19200, 24, 33, true, CommType::kSerial, 2)},
      {"DORINFO1.DEF local", DropFormat::kDorinfo,
       lines({"Test BBS", "Sy", "Sop", "COM0", "0 BAUD,N,8,1", "0", "SYSOP", "",
              "Town", "0", "100", "600"}),
       info("SYSOP", 0, 24, 600, false, CommType::kLocal, 0)},
      {"EXITINFO.BBS", DropFormat::kExitinfo, exitinfo(2400, "Eve Exit", true, 10, 23, 60),
       info("Eve Exit", 2400, 23, 50, true, CommType::kSerial, 0)},
      {"EXITINFO.BBS local", DropFormat::kExitinfo, exitinfo(0, "Sysop", false, 0, 0, 90),
       info("Sysop", 0, 24, 90, false, CommType::kLocal, 0)},
      {"CHAIN.TXT", DropFormat::kChainTxt, lines(chain),
       info("Bob Marx", 2400, 25, 30, true, CommType::kSerial, 1)},
      {"CHAIN.TXT local", DropFormat::kChainTxt,
       [&] { auto l = chain; l[14] = "0"; l[20] = "KB"; return lines(l); }(),
       info("Bob Marx", 0, 25, 30, true, CommType::kLocal, 0)},
      {"SFDOORS.DAT", DropFormat::kSfdoors, lines(sfdoors),
       info("Sam Spade", 9600, 24, 30, true, CommType::kSerial, 2)},
      {"CALLINFO.BBS", DropFormat::kCallinfo, lines(callinfo),
       info("Jim Caller", 9600, 23, 50, true, CommType::kSerial, 1)},
      {"CALLINFO.BBS local", DropFormat::kCallinfo,
       [&] { auto l = callinfo; l[1] = "5"; l[5] = "MONO"; l[27] = "LOCAL"; l[28] = "COM0"; return lines(l); }(),
       info("Jim Caller", 0, 23, 50, false, CommType::kLocal, 0)},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new result for each case, so a field the parser fails to set can't pass with the value of
    // the case before.
    DropInfo got;
    DropStatus status = parse_drop_file(c.format, c.bytes, &got);
    // The fields mean nothing after a refusal, so the test stops here and shows the parser's
    // reason.
    ASSERT_TRUE(status.ok) << status.message;
    EXPECT_EQ(got.caller_name, c.want.caller_name);
    EXPECT_EQ(got.baud_rate, c.want.baud_rate);
    EXPECT_EQ(got.screen_length, c.want.screen_length);
    EXPECT_EQ(got.minutes_left, c.want.minutes_left);
    EXPECT_EQ(got.ansi, c.want.ansi);
    EXPECT_EQ(got.comm, c.want.comm);
    EXPECT_EQ(got.port, c.want.port);
    EXPECT_EQ(got.handle, c.want.handle);
  }
}

TEST(DropFile, UnusableFilesAreRefusedWithAReason) {
  std::string binary;
  // 37 is odd, so the products run through all 256 byte values before repeating. The 600 bytes
  // therefore contain NUL, CR and LF as well as high bytes, and are the same on every run.
  for (int i = 0; i < 600; ++i) binary.push_back(static_cast<char>((i * 37) & 0xff));
  struct Bad { const char* label; DropFormat format; std::string bytes; };
  // Refusal covers files that end before the needed lines, words where numbers belong, a counted
  // name longer than its field and a caller without any name. In the no-name case both the real
  // name and the handle are empty, since one of them alone would be enough.
  const Bad cases[] = {
      {"empty", DropFormat::kDoorSys, ""},
      {"truncated DOOR.SYS", DropFormat::kDoorSys, lines({"COM1:", "2400", "8"})},
      {"truncated DOOR32.SYS", DropFormat::kDoor32Sys, lines({"2", "5"})},
      {"binary DOOR.SYS", DropFormat::kDoorSys, binary},
      {"binary DORINFO1.DEF", DropFormat::kDorinfo, binary},
      {"binary CALLINFO.BBS", DropFormat::kCallinfo, binary},
      {"text where numbers belong", DropFormat::kSfdoors,
       lines({"x", "Name", "p", "N", "fast", "1", "many", "0", "p", "TRUE"})},
      {"truncated EXITINFO.BBS", DropFormat::kExitinfo, exitinfo(0, "Eve", true, 0, 24, 60, 300)},
      {"EXITINFO.BBS name length over 35", DropFormat::kExitinfo,
       [] { std::string b = exitinfo(0, "Eve", true, 0, 24, 60); b[241] = 90; return b; }()},
      {"no name", DropFormat::kDoor32Sys,
       lines({"0", "0", "0", "BBS", "1", "", "", "10", "20", "1"})},
      {"unknown format", DropFormat::kUnknown, "anything\r\n"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.label);
    DropInfo got;
    DropStatus status = parse_drop_file(c.format, c.bytes, &got);
    EXPECT_FALSE(status.ok);
    // A refusal without a message fails as well, because callers have nothing else to tell the
    // user why the file was not taken.
    EXPECT_FALSE(status.message.empty());
  }
}

TEST(DropFile, NodeNumberFromTheLinesThatGiveIt) {
  auto door32 = [](const char* node) {
    std::vector<std::string> l = {"2", "7", "38400", "BBS", "1", "John", "JC", "100", "45", "1"};
    if (node != nullptr) l.push_back(node);
    return lines(l);
  };
  std::vector<std::string> door_sys = {
      "COM1:", "38400", "8", "4", "38400", "Y", "N", "Y", "Y", "Jane Doe", "Town", "555",
      "555", "PW", "100", "3", "01/01/24", "2700", "45", "GR", "22", "N"};
  struct Case { const char* label; DropFormat format; std::string bytes; int node; };
  // A node that is absent, out of range or not a number gives 0, and the file is still accepted: a
  // bad node must not keep the caller out.
  const Case cases[] = {
      {"DOOR32.SYS line 11", DropFormat::kDoor32Sys, door32("3"), 3},
      {"DOOR32.SYS without line 11", DropFormat::kDoor32Sys, door32(nullptr), 0},
      {"DOOR32.SYS node 0", DropFormat::kDoor32Sys, door32("0"), 0},
      {"DOOR32.SYS node out of range", DropFormat::kDoor32Sys, door32("70000"), 0},
      {"DOOR32.SYS node not a number", DropFormat::kDoor32Sys, door32("two"), 0},
      {"DOOR.SYS line 4", DropFormat::kDoorSys, lines(door_sys), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DropInfo got;
    ASSERT_TRUE(parse_drop_file(c.format, c.bytes, &got).ok);
    EXPECT_EQ(got.node, c.node);
  }
}

// An overlong name in a text file is cut and the file accepted, unlike EXITINFO.BBS, where a
// length byte beyond the field is taken as a sign of a damaged record.
TEST(DropFile, LongNameIsCutToThirtyFiveCharacters) {
  std::string name(200, 'N');
  DropInfo got;
  ASSERT_TRUE(parse_drop_file(DropFormat::kDoor32Sys,
                              lines({"0", "0", "0", "BBS", "1", name, "x", "10", "20", "1"}),
                              &got).ok);
  EXPECT_EQ(got.caller_name, std::string(kMaxCallerName, 'N'));
}

TEST(DropFile, NamesAreKnownWithoutRegardToCase) {
  EXPECT_EQ(format_from_name("door32.sys"), DropFormat::kDoor32Sys);
  EXPECT_EQ(format_from_name("Door.Sys"), DropFormat::kDoorSys);
  // The digit in this name need not be 1.
  EXPECT_EQ(format_from_name("DORINFO3.DEF"), DropFormat::kDorinfo);
  EXPECT_EQ(format_from_name("exitinfo.bbs"), DropFormat::kExitinfo);
  EXPECT_EQ(format_from_name("README.TXT"), DropFormat::kUnknown);
}

// Runs bytes through a new decoder in its default mode, where bytes above 0x7F pass as they are. A
// byte may give no key, one key or several, so the batches are joined in order.
std::vector<int> decode(const std::string& bytes, bool flush = true) {
  KeyDecoder decoder;
  std::vector<int> keys;
  // Taken as unsigned, so that 0xC3 reaches the decoder as 195 and not as a negative number.
  for (unsigned char b : bytes) {
    KeyBatch batch;
    decode_byte(&decoder, b, &batch);
    keys.insert(keys.end(), batch.keys, batch.keys + batch.count);
  }
  // The flush says that no more bytes are coming. It turns a waiting lone ESC into the Escape key
  // and drops a sequence that was cut off, such as ESC [ 1 ;.
  if (flush) {
    KeyBatch batch;
    flush_decoder(&decoder, &batch);
    keys.insert(keys.end(), batch.keys, batch.keys + batch.count);
  }
  return keys;
}

TEST(KeyDecoder, SequencesBecomeKeys) {
  struct Case { const char* label; std::string bytes; std::vector<int> keys; };
  // A sequence must be swallowed up to its final byte even when it is unknown or too long;
  // otherwise its digits would arrive as typed keys. A control byte inside one ends it and counts
  // as a key itself: ESC [ 1 followed by 0x01 and z gives 1 and z. Strings holding NUL carry an
  // explicit length, since a plain literal would end at the NUL.
  const Case cases[] = {
      {"plain", "aZ9", {'a', 'Z', '9'}},
      {"cursor keys CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", {kKeyUp, kKeyDown, kKeyRight, kKeyLeft}},
      {"cursor keys SS3", "\x1bOA\x1bOD", {kKeyUp, kKeyLeft}},
      {"home end tilde", "\x1b[1~\x1b[4~\x1b[H\x1b[F", {kKeyHome, kKeyEnd, kKeyHome, kKeyEnd}},
      {"page and delete", "\x1b[5~\x1b[6~\x1b[3~", {kKeyPageUp, kKeyPageDown, kKeyDelete}},
      {"function keys", "\x1bOP\x1b[15~\x1b[24~", {kKeyF1, kKeyF1 + 4, kKeyF1 + 11}},
      {"modifier parameters", "\x1b[1;5A", {kKeyUp}},
      {"alt keys", "\x1bh\x1bR\x1b-", {kKeyAltBase + 'h', kKeyAltBase + 'R', kKeyAltBase + '-'}},
      {"lone escape at the end", "x\x1b", {'x', kKeyEscape}},
      {"escape escape", "\x1b\x1b[A", {kKeyEscape, kKeyUp}},
      {"DEL is backspace", "\x7f", {kKeyBackspace}},
      {"NUL dropped", std::string("a\0b", 3), {'a', 'b'}},
      {"CR LF and CR NUL are one Enter", std::string("\r\n\r\0x", 5), {kKeyEnter, kKeyEnter, 'x'}},
      {"unknown sequence dropped", "\x1b[99~q", {'q'}},
      {"broken sequence: byte taken afresh", "\x1b[1\x01z", {1, 'z'}},
      {"overlong sequence dropped whole", "\x1b[" + std::string(40, '1') + "~k", {'k'}},
      {"overlong sequence cut by a control byte", "\x1b[" + std::string(40, '2') + "\rk", {kKeyEnter, 'k'}},
      {"cut-off sequence dropped by flush", "\x1b[1;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decode(c.bytes), c.keys);
  }
}

// A decoder for a UTF-8 terminal, fed `bytes`; its keys, and the decoder
// for its report fields.
std::vector<int> decode_with(KeyDecoder* decoder, const std::string& bytes) {
  std::vector<int> keys;
  for (unsigned char b : bytes) {
    KeyBatch batch;
    decode_byte(decoder, b, &batch);
    keys.insert(keys.end(), batch.keys, batch.keys + batch.count);
  }
  // This helper flushes every time, so a character or sequence cut off at the end is settled
  // before the caller looks at the decoder.
  KeyBatch batch;
  flush_decoder(decoder, &batch);
  keys.insert(keys.end(), batch.keys, batch.keys + batch.count);
  return keys;
}

TEST(KeyDecoder, CursorReportsAreNeverKeys) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<int> keys;
    uint32_t reports;
    int row, column;  // of the last report
  };
  // The final letter R has two meanings. With parameters it is a cursor report and gives no key;
  // bare, as in ESC [ R, it is F3. A malformed report still counts, with row and column 0, so
  // whoever waits for an answer learns that one came. A report cut off before its R does not
  // count.
  const Case cases[] = {
      {"a UTF-8 terminal's answer", "\x1b[5;2R", {}, 1, 5, 2},
      {"a CP437 terminal's answer", "\x1b[24;3R", {}, 1, 24, 3},
      {"keys around a report", "a\x1b[1;2Rb", {'a', 'b'}, 1, 1, 2},
      {"a flood, the last one kept", "\x1b[1;2R\x1b[1;2R\x1b[9;9R", {}, 3, 9, 9},
      {"absurd numbers: malformed", "\x1b[99999;2R", {}, 1, 0, 0},
      {"zero: malformed", "\x1b[0;2R", {}, 1, 0, 0},
      {"one number only: malformed", "\x1b[2R", {}, 1, 0, 0},
      {"three numbers: malformed", "\x1b[1;2;3R", {}, 1, 0, 0},
      {"private marker: malformed", "\x1b[?1;2R", {}, 1, 0, 0},
      {"overlong: swallowed, counted", "\x1b[" + std::string(40, '9') + ";2Rx", {'x'}, 1, 0, 0},
      {"cut in the middle: no report, no key", "\x1b[1;", {}, 0, 0, 0},
      {"cut, then a key", "\x1b[1;\x01z", {1, 'z'}, 0, 0, 0},
      {"bare ESC [ R is still F3", "\x1b[R", {kKeyF1 + 2}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Reports must be recognised in both modes, because the answer to a cursor query is what tells
    // a UTF-8 terminal from a CP437 one.
    for (bool utf8 : {false, true}) {
      KeyDecoder decoder;
      decoder.utf8 = utf8;
      EXPECT_EQ(decode_with(&decoder, c.bytes), c.keys);
      EXPECT_EQ(decoder.reports, c.reports);
      EXPECT_EQ(decoder.report_row, c.row);
      EXPECT_EQ(decoder.report_column, c.column);
    }
  }
}

TEST(KeyDecoder, Utf8TypingBecomesCp437) {
  struct Case { const char* label; std::string bytes; std::vector<int> keys; };
  // The bytes C3 A4 are U+00E4, which is 0x84 in CP437. C1 81 would be an overlong 'A' and ED A0
  // 80 a surrogate, so both vanish instead of becoming keys. The smiley is dropped because its
  // CP437 value, 1, would look like a control key. Where the next letter is a hex digit the
  // literal is split, as in "\x80\xbf" "c", or the compiler would read it into the escape.
  const Case cases[] = {
      {"a umlaut", "\xc3\xa4", {0x84}},
      {"box corner and block", "\xe2\x95\x94\xe2\x96\x88", {0xC9, 0xDB}},
      {"no-break space is 0xFF", "\xc2\xa0", {0xFF}},
      {"ASCII unchanged", "Ab\r", {'A', 'b', kKeyEnter}},
      {"no CP437 form: dropped", "\xe2\x82\xac" "x", {'x'}},  // euro sign
      {"four-byte character: dropped", "\xf0\x9f\x98\x80" "y", {'y'}},
      {"smiley of CP437's control range: dropped", "\xe2\x98\xba", {}},
      {"overlong form: dropped", "\xc1\x81\xe0\x80\x81" "z", {'z'}},
      {"surrogate: dropped", "\xed\xa0\x80" "a", {'a'}},
      {"beyond Unicode: dropped", "\xf4\x90\x80\x80\xf5\x80" "b", {'b'}},
      {"stray continuation bytes: dropped", "\x80\xbf" "c", {'c'}},
      {"cut by a plain byte: that byte taken", "\xe2\x95" "d", {'d'}},
      {"cut by ESC: the escape sequence taken", "\xc3\x1b[A", {kKeyUp}},
      {"cut at the end: dropped by the flush", "e\xe2\x95", {'e'}},
      {"Alt with a UTF-8 character", "\x1b\xc3\xa4", {kKeyEscape, 0x84}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KeyDecoder decoder;
    decoder.utf8 = true;
    EXPECT_EQ(decode_with(&decoder, c.bytes), c.keys);
    // Nothing may stay half read after the flush, or the next byte typed would be joined to old
    // ones.
    EXPECT_FALSE(decoder_pending(decoder));
  }
  // A CP437 terminal's bytes stay bytes.
  EXPECT_EQ(decode("\xc3\xa4\x84"), (std::vector<int>{0xC3, 0xA4, 0x84}));
}

TEST(KeyDecoder, Cp437FormOfEveryGlyphAndBack) {
  // Each of 0x80..0xFF is found again from its own glyph; ASCII has none.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    KeyDecoder decoder;
    decoder.utf8 = true;
    // The glyph table is used in the other direction here. All 128 bytes can come back only if no
    // two of them share a glyph.
    std::vector<int> keys = decode_with(&decoder, dos::cp437_to_utf8(static_cast<uint8_t>(byte)));
    EXPECT_EQ(keys, std::vector<int>{byte}) << byte;
  }
  // 0 means that there is no such byte, and ASCII gets it too, so a caller must deal with ASCII
  // before asking.
  EXPECT_EQ(cp437_byte_of('A'), 0);
  EXPECT_EQ(cp437_byte_of(0x20AC), 0);
}

TEST(LocalScreen, TextColoursCursorAndScrolling) {
  LocalScreen screen;
  reset_screen(&screen);
  // Bright yellow on blue becomes 0x1e: ANSI 33 is PC colour 6, plus 8 for bright, with blue as 1
  // in the high half. Positions in the sequences count from 1 and cells from 0, so 5;10 lands in
  // row 4, cell 9.
  write_screen(&screen, "\x1b[0;1;33;44mHi\x1b[0m there\n\r\x1b[5;10HX\x1b[2;1H\x1b[K");
  EXPECT_EQ(screen_row(screen, 0)[0].glyph, 'H');
  EXPECT_EQ(screen_row(screen, 0)[0].attribute, 0x1e);
  EXPECT_EQ(screen_row(screen, 0)[2].attribute, 0x07);
  EXPECT_EQ(screen_row(screen, 4)[9].glyph, 'X');
  EXPECT_EQ(screen.row, 1);
  // The status rows are kept out of scrolling.
  screen.status_on = true;
  // Status row 0 is screen row 23. Thirty lines are more than the screen holds, so the text must
  // scroll, and the caption has to stay where it is.
  put_status_row(&screen, 0, "STATUS", 0x70);
  for (int i = 0; i < 30; ++i) write_screen(&screen, "line\n\r");
  EXPECT_EQ(screen.row, text_rows(screen) - 1);
  EXPECT_EQ(screen_row_text(screen, 23).substr(0, 6), "STATUS");
  // A glyph in column 80 waits to wrap until the next one comes.
  move_screen_cursor(&screen, 3, 80);
  write_screen(&screen, "AB");
  EXPECT_EQ(screen_row(screen, 2)[79].glyph, 'A');
  EXPECT_EQ(screen_row(screen, 3)[0].glyph, 'B');
  // Broken and overlong sequences leave the model sane.
  write_screen(&screen, "\x1b[999;999H\x1b[;;;;;;;;;;;;;;;;;m\x1b[\x01Q");
  EXPECT_LT(screen.row, text_rows(screen));
  EXPECT_LE(screen.column, kScreenColumns);
}

TEST(LocalScreen, RenderDrawsUtf8AndOnlyChangedRows) {
  LocalScreen screen;
  reset_screen(&screen);
  write_screen(&screen, "\xc9\xcd\xbb");
  std::string out;
  render_screen(&screen, &out);
  EXPECT_NE(out.find("\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"), std::string::npos);  // ╔═╗
  // Emptied so that the second search sees just what the second drawing wrote: row 10, which
  // changed, and not row 1.
  out.clear();
  move_screen_cursor(&screen, 10, 1);
  write_screen(&screen, "x");
  render_screen(&screen, &out);
  EXPECT_NE(out.find("\x1b[10;1H"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[1;1H"), std::string::npos);
}

TEST(SessionClock, MinutesTimeLimitAndInactivity) {
  SessionClock clock;
  start_clock(&clock, 0);
  // The caller owns the minutes and check_clock counts them down. When the last one goes, the
  // answer is kTimeUp in place of kMinutePassed.
  int minutes = 2;
  EXPECT_EQ(check_clock(&clock, 59999, &minutes, 0), ClockEvent::kNone);
  EXPECT_EQ(check_clock(&clock, 60000, &minutes, 0), ClockEvent::kMinutePassed);
  EXPECT_EQ(minutes, 1);
  EXPECT_EQ(check_clock(&clock, 120000, &minutes, 0), ClockEvent::kTimeUp);

  // Minute events aside, what does the clock say at `now`?
  auto event_at = [&](int64_t now) {
    ClockEvent e;
    while ((e = check_clock(&clock, now, &minutes, 180)) == ClockEvent::kMinutePassed) {}
    return e;
  };
  start_clock(&clock, 0);
  minutes = 100;
  EXPECT_EQ(event_at(169999), ClockEvent::kNone);
  // The warning comes 10 seconds before the time-out: 180000 - 10000 = 170000. The key at 175000
  // moves the time-out to 355000 and the warning to 345000.
  EXPECT_EQ(event_at(170000), ClockEvent::kInactivityWarning);
  EXPECT_EQ(event_at(170500), ClockEvent::kNone);  // warned once per lull
  note_input(&clock, 175000);
  EXPECT_EQ(event_at(344999), ClockEvent::kNone);
  EXPECT_EQ(event_at(345000), ClockEvent::kInactivityWarning);
  EXPECT_EQ(event_at(355000), ClockEvent::kInactive);
  // Five full minutes fit into 355000 ms, so 100 has become 95; the inactivity events cost no
  // minutes.
  EXPECT_EQ(minutes, 95);
  // For short time-outs the lead is a third of the time, here 1 second of 3, so that the warning
  // doesn't come at once.
  EXPECT_EQ(warning_lead_ms(3), 1000);

  minutes = 0;  // a drop file with no time left ends the session at once
  EXPECT_EQ(check_clock(&clock, 0, &minutes, 0), ClockEvent::kTimeUp);
}

// A door waiting for a key sleeps until the clock's next event: the wait
// must end exactly when check_clock has something to report, never later.
TEST(SessionClock, NextEventIsWhenCheckClockReportsOne) {
  struct Case {
    int inactivity;        // seconds, 0 = none
    int64_t input_at;      // last key
    int64_t now;
    int64_t expected_ms;   // until the next event
  };
  // For the 20-second time-out the lead is 20000 / 3 = 6666, the warning is due at 13334, and from
  // 5000 that leaves 8334 ms. An overdue event gives 0 and not a negative wait.
  const Case cases[] = {
      {0, 0, 0, 60000},         // the minute only
      {0, 0, 59000, 1000},
      {180, 0, 0, 60000},       // the minute comes before the warning
      {30, 0, 10000, 10000},    // the warning at 20 s, before the minute
      {30, 15000, 20000, 15000},  // a key moved the warning to 35 s
      {20, 0, 5000, 8334},      // warning a third of a short time-out early
      {0, 0, 61000, 0},         // overdue: at once
  };
  for (const Case& c : cases) {
    SessionClock clock;
    start_clock(&clock, 0);
    note_input(&clock, c.input_at);
    EXPECT_EQ(ms_until_clock_event(clock, c.now, c.inactivity), c.expected_ms)
        << "inactivity " << c.inactivity << " now " << c.now;
    int minutes = 100;
    // The overdue case is left out, since its event is already due one millisecond earlier.
    if (c.expected_ms > 0) {
      // check_clock changes the clock it is given, so the checks run on a copy.
      SessionClock copy = clock;
      EXPECT_EQ(check_clock(&copy, c.now + c.expected_ms - 1, &minutes, c.inactivity),
                ClockEvent::kNone);
      EXPECT_NE(check_clock(&copy, c.now + c.expected_ms, &minutes, c.inactivity),
                ClockEvent::kNone);
    }
  }
  // Once warned, the next event is the time-out itself.
  SessionClock clock;
  start_clock(&clock, 0);
  int minutes = 100;
  // At 170000 three events are due and come one per call, the warning first and then the two
  // minutes. All must be taken, or the next wait would be 0.
  ASSERT_EQ(check_clock(&clock, 170000, &minutes, 180), ClockEvent::kInactivityWarning);
  ASSERT_EQ(check_clock(&clock, 170000, &minutes, 180), ClockEvent::kMinutePassed);
  ASSERT_EQ(check_clock(&clock, 170000, &minutes, 180), ClockEvent::kMinutePassed);
  // The third minute also ends at 180000, so the next minute and the time-out are both 10 seconds
  // away.
  EXPECT_EQ(ms_until_clock_event(clock, 170000, 180), 10000);
}

TEST(Link, CallerWhoTakesNoOutputCountsAsGone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Kept to show at the end that restore_terminals puts the descriptor back as it was.
  int old_flags = fcntl(fds[1], F_GETFL);
  // A blocking write to a full pipe would hang in the system call, and the stall limit of 50 ms
  // could not end it.
  dos::make_nonblocking(fds[1]);
  Link link;
  link.kind = LinkKind::kFd;
  link.out_fd = fds[1];
  link.write_stall_ms = 50;
  std::string block(1 << 20, 'x');  // more than any pipe holds
  int64_t start = dos::monotonic_ms();
  // The read end stays open but nobody reads, so the write fails through the stall limit and not
  // through a broken pipe.
  EXPECT_FALSE(write_link(&link, block.data(), block.size()));
  EXPECT_TRUE(link.lost);
  EXPECT_LT(dos::monotonic_ms() - start, 5000);
  EXPECT_FALSE(write_link(&link, "x", 1));  // nothing more once lost
  dos::restore_terminals();
  EXPECT_EQ(fcntl(fds[1], F_GETFL), old_flags);
  close(fds[0]);
  close(fds[1]);
}

// A pipe whose read end is never written: a link input that stays quiet.
struct QuietPipe {
  int fds[2] = {-1, -1};
  QuietPipe() { EXPECT_EQ(pipe(fds), 0); }
  // An end that a test has closed itself must be set to -1 first; closing the number twice could
  // hit a descriptor opened since.
  ~QuietPipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
};

// A signal handler writes into the wake pipe; a wait that begins after the
// byte came (the signal landed just before it) must end at once, and so
// must a write waiting on a full link.
TEST(Link, WakeDescriptorEndsEveryWait) {
  QuietPipe wake, input, output;
  watch_wake_descriptor(wake.fds[0]);
  dos::signal_wake(wake.fds[1]);
  Link link;
  link.kind = LinkKind::kFd;
  link.in_fd = input.fds[0];
  Link* links[1] = {&link};
  int64_t start = dos::monotonic_ms();
  // Nothing is ever written to the input pipe, so a true result within the time limit below comes
  // from the wake byte.
  EXPECT_TRUE(wait_links(links, 1, 600000));
  EXPECT_FALSE(link.lost);  // woken, not lost: the signal ends the door
  dos::make_nonblocking(output.fds[1]);
  Link full;
  full.kind = LinkKind::kFd;
  full.out_fd = output.fds[1];
  std::string block(1 << 20, 'x');  // more than any pipe holds
  // The same single wake byte must end this write as well, so the wait before may not have read it
  // away. If it had, the write would fail just the same, but after its 60-second stall; the time
  // check below tells the two apart.
  EXPECT_FALSE(write_link(&full, block.data(), block.size()));
  EXPECT_TRUE(full.lost);
  EXPECT_LT(dos::monotonic_ms() - start, 30000);  // the waits asked for 600 s and 60 s
  // The pipe closes when the test returns, and its descriptor number may be given out again, so
  // the watch must end first.
  watch_wake_descriptor(-1);
  dos::restore_terminals();
}

// Standard input and output are two descriptors: a caller who stops
// reading is gone although nothing is read or written.
TEST(Link, OutputSideHangUpMarksTheLinkLost) {
  QuietPipe input, output;
  // With its reader gone, the write end reports an error to a poll, and that is all the link has
  // to go by here.
  close(output.fds[0]);
  output.fds[0] = -1;
  Link link;
  link.kind = LinkKind::kStdio;
  link.in_fd = input.fds[0];
  link.out_fd = output.fds[1];
  Link* links[1] = {&link};
  EXPECT_TRUE(wait_links(links, 1, 600000));
  EXPECT_TRUE(link.lost);
  EXPECT_TRUE(wait_links(links, 1, 600000));  // once lost, no wait at all
  uint8_t buffer[8];
  EXPECT_EQ(read_link(&link, buffer, sizeof buffer), -1);
}

// /dev/null can be written at any time. A wait that ended when the output is ready would return at
// once, so a false result shows that the output is watched for hang-up alone.
TEST(Link, QuietLinkWithAnOutputThatTakesEverythingWaitsItsTime) {
  QuietPipe input;
  int null_fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(null_fd, 0);
  Link link;
  link.kind = LinkKind::kStdio;
  link.in_fd = input.fds[0];
  link.out_fd = null_fd;
  Link* links[1] = {&link};
  EXPECT_FALSE(wait_links(links, 1, 20));
  EXPECT_FALSE(link.lost);
  close(null_fd);
}

TEST(Descriptors, WakePipeNeverTakesAStandardDescriptor) {
  int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  // The system hands out the lowest free descriptor, so a plain pipe() would now get number 0.
  close(STDIN_FILENO);  // as in a process started with standard input closed
  int read_fd = -1, write_fd = -1;
  bool made = dos::open_wake_pipe(&read_fd, &write_fd);
  // Standard input is put back before any check that can leave the test, so a failure doesn't pass
  // a closed descriptor on to later tests.
  dup2(saved, STDIN_FILENO);
  close(saved);
  ASSERT_TRUE(made);
  EXPECT_GT(read_fd, STDERR_FILENO);
  EXPECT_GT(write_fd, STDERR_FILENO);
  EXPECT_NE(fcntl(read_fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(write_fd, F_GETFD) & FD_CLOEXEC, 0);
  close(read_fd);
  close(write_fd);
}

TEST(Descriptors, DescribedByWhatTheyAre) {
  QuietPipe pipe_ends;
  EXPECT_EQ(dos::describe_descriptor(pipe_ends.fds[0]), "a pipe");
  int null_fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  std::string null_text = dos::describe_descriptor(null_fd);
  // Searched for and not compared whole, because the text may say more about the device.
  EXPECT_NE(null_text.find("a character device"), std::string::npos) << null_text;
  close(null_fd);
  // Numbers that are not open give an empty text and not an error.
  EXPECT_EQ(dos::describe_descriptor(-1), "");
  EXPECT_EQ(dos::describe_descriptor(987), "");
}

}  // namespace
}  // namespace kit
