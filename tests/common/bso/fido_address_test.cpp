// The readings of a FidoNet address text: the stored message header's
// lenient one and the BSO outbound's strict one side by side (every row is
// what each makes of the text, so a change to the shared parser that moves
// either shows here), and the shared parts reader and exact reading they
// are built on.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/bso_outbound.h"
#include "common/fido_address.h"
#include "common/stored_message.h"

namespace {

// Expected zone, net, node and point of one reading. The members are signed because the header
// reading can come out negative, as "-3:+7/9" gives zone -3; the outbound reading is unsigned, so
// expect_bso casts them before it compares.
struct Parts {
  int zone, net, node, point;
};
// An empty optional stands for a text parse_bso_address returns false for. Such a row has no
// numbers to compare, only the refusal.
constexpr std::optional<Parts> kRefused = std::nullopt;

// One text with its three expected readings. The header column has no refusal, since
// parse_fido_address returns an address for every text here and unreadable parts come out as 0;
// the outbound columns can refuse.
struct AddressCase {
  const char* text;
  Parts header;                      // parse_fido_address
  std::optional<Parts> bso_no_zone;  // parse_bso_address, own zone 0
  std::optional<Parts> bso_zone_2;   // parse_bso_address, own zone 2
};

const AddressCase kCases[] = {
    {"", Parts{0, 0, 0, 0}, kRefused, kRefused},
    {"2:250/9", Parts{2, 250, 9, 0}, Parts{2, 250, 9, 0}, Parts{2, 250, 9, 0}},
    {"2:250/9.5", Parts{2, 250, 9, 5}, Parts{2, 250, 9, 5}, Parts{2, 250, 9, 5}},
    {" 2:250/9 ", Parts{2, 250, 9, 0}, Parts{2, 250, 9, 0}, Parts{2, 250, 9, 0}},
    {"\t2:250/9\t", Parts{2, 250, 9, 0}, Parts{2, 250, 9, 0}, Parts{2, 250, 9, 0}},
    {"2:250/9@fidonet", Parts{2, 250, 9, 0}, Parts{2, 250, 9, 0}, Parts{2, 250, 9, 0}},
    {"2:250/9.5@fidonet", Parts{2, 250, 9, 5}, Parts{2, 250, 9, 5}, Parts{2, 250, 9, 5}},
    {"2:250/9@", Parts{2, 250, 9, 0}, kRefused, kRefused},
    {"2:250/9@a b", Parts{2, 250, 9, 0}, kRefused, kRefused},
    {"2:250/9@a@b", Parts{2, 250, 9, 0}, kRefused, kRefused},
    {"2:250/9 @fidonet", Parts{2, 250, 9, 0}, kRefused, kRefused},
    {"@fidonet", Parts{0, 0, 0, 0}, kRefused, kRefused},
    {"250/9", Parts{250, 0, 0, 0}, kRefused, Parts{2, 250, 9, 0}},
    {"250/9.3", Parts{250, 0, 0, 0}, kRefused, Parts{2, 250, 9, 3}},
    {"250/9@net", Parts{250, 0, 0, 0}, kRefused, Parts{2, 250, 9, 0}},
    {" 2: 250/ 9. 5", Parts{2, 250, 9, 5}, kRefused, kRefused},
    {"2://250/..9.  5", Parts{2, 250, 9, 5}, kRefused, kRefused},
    {"2::250/9", Parts{2, 0, 9, 0}, kRefused, kRefused},
    {"1:100/2.0 trailing words", Parts{1, 100, 2, 0}, kRefused, kRefused},
    {"1:100/2.0", Parts{1, 100, 2, 0}, Parts{1, 100, 2, 0}, Parts{1, 100, 2, 0}},
    {"abc:def/ghi", Parts{0, 0, 0, 0}, kRefused, kRefused},
    {"-3:+7/9", Parts{-3, 7, 9, 0}, kRefused, kRefused},
    {"21000:32000/32000.32000", Parts{21000, 32000, 32000, 32000}, kRefused, kRefused},
    {"99999:1/1", Parts{-31073, 1, 1, 0}, kRefused, kRefused},
    {"4095:65535/65535.65535", Parts{4095, -1, -1, -1}, Parts{4095, 65535, 65535, 65535}, Parts{4095, 65535, 65535, 65535}},
    {"4096:1/1", Parts{4096, 1, 1, 0}, kRefused, kRefused},
    {"0:1/1", Parts{0, 1, 1, 0}, kRefused, kRefused},
    {"1:65536/1", Parts{1, 0, 1, 0}, kRefused, kRefused},
    {"1:1/65536", Parts{1, 1, 0, 0}, kRefused, kRefused},
    {"1:1/1.65536", Parts{1, 1, 1, 0}, kRefused, kRefused},
    {"00001:1/1", Parts{1, 1, 1, 0}, Parts{1, 1, 1, 0}, Parts{1, 1, 1, 0}},
    {"000001:1/1", Parts{1, 1, 1, 0}, kRefused, kRefused},
    {"1:000000/1", Parts{1, 0, 1, 0}, kRefused, kRefused},
    {"x:250/9", Parts{0, 250, 9, 0}, kRefused, kRefused},
    {"-2:250/9", Parts{-2, 250, 9, 0}, kRefused, kRefused},
    {"2:+250/9", Parts{2, 250, 9, 0}, kRefused, kRefused},
    {"2:250/9.", Parts{2, 250, 9, 0}, kRefused, kRefused},
    {"2 :250/9", Parts{2, 250, 9, 0}, kRefused, kRefused},
    {"2:250/9.5.6", Parts{2, 250, 9, 5}, kRefused, kRefused},
    {"123456:1/1", Parts{-7616, 1, 1, 0}, kRefused, kRefused},
    {"2:250/ 9", Parts{2, 250, 9, 0}, kRefused, kRefused},
    {"2:250/9 x", Parts{2, 250, 9, 0}, kRefused, kRefused},
    {"2:250/9x", Parts{2, 250, 9, 0}, kRefused, kRefused},
    {"2:250", Parts{2, 250, 0, 0}, kRefused, kRefused},
    {"2:/9", Parts{2, 9, 0, 0}, kRefused, kRefused},
    {":250/9", Parts{250, 0, 0, 0}, kRefused, kRefused},
    {"2:250/9/1", Parts{2, 250, 9, 0}, kRefused, kRefused},
    {"1:2/3.4 5", Parts{1, 2, 3, 4}, kRefused, kRefused},
    {"1:2/3@x.5", Parts{1, 2, 3, 5}, Parts{1, 2, 3, 0}, Parts{1, 2, 3, 0}},
    {"2:250/9.0", Parts{2, 250, 9, 0}, Parts{2, 250, 9, 0}, Parts{2, 250, 9, 0}},
    {"/", Parts{0, 0, 0, 0}, kRefused, kRefused},
    {":", Parts{0, 0, 0, 0}, kRefused, kRefused},
    {".", Parts{0, 0, 0, 0}, kRefused, kRefused},
    {"2:250.9", Parts{2, 250, 0, 0}, kRefused, kRefused},
    {"2:250/.5", Parts{2, 250, 5, 0}, kRefused, kRefused},
    {"2:250/9..5", Parts{2, 250, 9, 0}, kRefused, kRefused},
    {"1:2/3:4", Parts{1, 2, 3, 0}, kRefused, kRefused},
    {"1:2:3/4", Parts{1, 2, 4, 0}, kRefused, kRefused},
};

// Checks one outbound reading. It returns void because ASSERT_EQ leaves the function with a bare
// return; a failure therefore ends this call only, and the caller goes on to the next zone and
// row.
void expect_bso(const char* text, uint32_t own_zone, const std::optional<Parts>& expected) {
  BsoAddress address;
  const bool accepted = parse_bso_address(text, own_zone, &address);
  // This has to be an ASSERT: past it, accepted means expected holds a value, and the lines below
  // dereference it.
  ASSERT_EQ(accepted, expected.has_value()) << "own zone " << own_zone;
  if (!accepted) return;
  EXPECT_EQ(address.zone, uint32_t(expected->zone)) << "own zone " << own_zone;
  EXPECT_EQ(address.net, uint32_t(expected->net)) << "own zone " << own_zone;
  EXPECT_EQ(address.node, uint32_t(expected->node)) << "own zone " << own_zone;
  EXPECT_EQ(address.point, uint32_t(expected->point)) << "own zone " << own_zone;
}

// Runs every row through both parsers, the outbound one twice, so a row where only one of the
// readings moves names that reading in its failure.
TEST(FidoAddressReadings, HeaderAndOutboundReadEachTextAsTheyAlwaysHave) {
  for (const AddressCase& c : kCases) {
    // The quotes make leading and trailing blanks visible in the failure text, as in " 2:250/9 ".
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const FidoAddress header = parse_fido_address(c.text);
    EXPECT_EQ(header.zone, c.header.zone);
    EXPECT_EQ(header.net, c.header.net);
    EXPECT_EQ(header.node, c.header.node);
    EXPECT_EQ(header.point, c.header.point);
    // Own zone 0 means there is none to fall back on, so "250/9" is refused here and becomes
    // 2:250/9 in the next call. A text that names its zone must read the same in both.
    expect_bso(c.text, 0, c.bso_no_zone);
    expect_bso(c.text, 2, c.bso_zone_2);
  }
}

// Tests the split alone, before any digits are read. Parts are compared as text, so a stray
// delimiter that a number reading would hide shows up here.
TEST(FidoAddressParts, EachPartRunsToItsDelimiterAfterItsOwnLeadingOnes) {
  const struct {
    const char* text;
    FidoPart first;
    const char* zone;
    const char* net;
    const char* node;
    const char* point;
  } cases[] = {
      {"2:250/9.5", FidoPart::kZone, "2", "250", "9", "5"},
      {"2://250/..9.  5 x", FidoPart::kZone, "2", "250", "9", "5"},
      {"2::250/9", FidoPart::kZone, "2", ":250", "9", ""},
      {"250/9", FidoPart::kZone, "250/9", "", "", ""},
      {"250/9.3", FidoPart::kNet, "", "250", "9", "3"},
      {"", FidoPart::kZone, "", "", "", ""},
      {":::", FidoPart::kZone, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The second argument names the part the text starts with. "250/9.3" read from kNet leaves the
    // zone empty and finds net 250, while "250/9" read from kZone finds no colon and goes into the
    // zone whole.
    const FidoAddressParts parts = split_fido_address(c.text, c.first);
    EXPECT_EQ(parts[FidoPart::kZone], c.zone);
    EXPECT_EQ(parts[FidoPart::kNet], c.net);
    EXPECT_EQ(parts[FidoPart::kNode], c.node);
    EXPECT_EQ(parts[FidoPart::kPoint], c.point);
  }
}

// The exact reading allows only digits and single delimiters. Blanks and a domain, which the
// outbound reading accepts around an address, are refused at this level.
TEST(FidoAddressExact, PartsSpellTheWholeTextInDigits) {
  // has_zone tells a missing zone from a written 0: "250/9" and "0:0/0.0" both give zone 0, but
  // only the second sets it. A missing point reads as 0 without any such mark. The limit is on
  // digits, not value: 99999 passes and 000001 does not.
  const struct {
    const char* text;
    bool read;
    FidoAddressNumbers numbers;
  } cases[] = {
      {"2:250/9", true, {true, 2, 250, 9, 0}},
      {"2:250/9.5", true, {true, 2, 250, 9, 5}},
      {"250/9", true, {false, 0, 250, 9, 0}},
      {"0:0/0.0", true, {true, 0, 0, 0, 0}},            // ranges are the caller's
      {"99999:99999/99999.99999", true, {true, 99999, 99999, 99999, 99999}},
      {"00001:1/1", true, {true, 1, 1, 1, 0}},
      {"000001:1/1", false, {}},
      {" 2:250/9", false, {}},
      {"2:250/9@fidonet", false, {}},
      {"2:250/9.", false, {}},
      {"2::250/9", false, {}},
      {"2:250", false, {}},
      {"2:+250/9", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FidoAddressNumbers numbers;
    ASSERT_EQ(read_exact_fido_address(c.text, &numbers), c.read);
    // Refused rows carry {} only to fill the struct; what the reader leaves in numbers after a
    // refusal is not checked.
    if (!c.read) continue;
    EXPECT_EQ(numbers.has_zone, c.numbers.has_zone);
    EXPECT_EQ(numbers.zone, c.numbers.zone);
    EXPECT_EQ(numbers.net, c.numbers.net);
    EXPECT_EQ(numbers.node, c.numbers.node);
    EXPECT_EQ(numbers.point, c.numbers.point);
  }
}

}  // namespace
