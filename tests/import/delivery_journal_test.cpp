// The delivery journal's file: entries read back as written, a torn or
// damaged tail left out, and the journal emptied or carried at a run's end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "import/delivery_journal.h"
#include "platform/bytes/byte_order.h"
#include "tests/support/scratch_test.h"

namespace {

namespace fs = std::filesystem;

class JournalTest : public ScratchTest {
 protected:
  static DeliveryEntry entry(int i) {
    DeliveryEntry e;
    e.recno = 7 + i;
    e.record = " R" + std::to_string(i) + std::string(40, ' ') + '\0' + "x";
    e.name = "R" + std::to_string(i) + ".ZIP";
    e.description = "a file";
    e.caller = "John Q. Public";
    e.source = "/in/R" + std::to_string(i) + ".ZIP";
    e.source_identity = {1, uint64_t(100 + i), 4096, 1234567890123};
    e.copy = "C:\\FILES\\R" + std::to_string(i) + ".ZIP";
    e.listing_size = 80 * i;
    e.notice_mark = 3 + i;
    return e;
  }
  static void expect_same(const DeliveryEntry& a, const DeliveryEntry& b) {
    EXPECT_EQ(a.recno, b.recno);
    EXPECT_EQ(a.record, b.record);
    EXPECT_EQ(a.carried, b.carried);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.caller, b.caller);
    EXPECT_EQ(a.source, b.source);
    EXPECT_TRUE(a.source_identity == b.source_identity);
    EXPECT_EQ(a.copy, b.copy);
    EXPECT_EQ(a.listing_size, b.listing_size);
    EXPECT_EQ(a.notice_mark, b.notice_mark);
  }
};

TEST_F(JournalTest, EntriesReadBackAsWrittenAndATornTailIsLeftOut) {
  DeliveryJournal journal;
  ASSERT_TRUE(open_delivery_journal(&journal));
  EXPECT_TRUE(read_delivery_entries(journal).empty());
  ASSERT_TRUE(append_delivery_entry(journal, entry(0)));
  ASSERT_TRUE(append_delivery_entry(journal, entry(1)));
  std::vector<DeliveryEntry> read = read_delivery_entries(journal);
  ASSERT_EQ(read.size(), 2u);
  expect_same(read[0], entry(0));
  expect_same(read[1], entry(1));

  // Every cut inside the second entry leaves the first alone.
  int64_t whole = dos::file_size(journal.file);
  for (int64_t cut = whole - 1; cut > whole / 2 + 1; cut -= 7) {
    ASSERT_TRUE(dos::truncate_file(journal.file, cut));
    ASSERT_EQ(read_delivery_entries(journal).size(), 1u) << cut;
  }
  // A damaged byte in the second entry's payload: the same.
  ASSERT_TRUE(dos::truncate_file(journal.file, 0));
  ASSERT_TRUE(append_delivery_entry(journal, entry(0)));
  ASSERT_TRUE(append_delivery_entry(journal, entry(1)));
  char byte = 0;
  ASSERT_EQ(dos::read_at(journal.file, &byte, 1, whole - 20), 1);
  byte ^= 0x40;
  ASSERT_EQ(dos::write_at(journal.file, &byte, 1, whole - 20), 1);
  EXPECT_EQ(read_delivery_entries(journal).size(), 1u);
  close_delivery_journal(&journal);
}

// A run killed while writing an entry leaves a torn tail; the next run's
// entries must still be found by the run after it.
TEST_F(JournalTest, EntriesAfterATornTailOfAnEarlierRunAreRead) {
  DeliveryJournal journal;
  ASSERT_TRUE(open_delivery_journal(&journal));
  ASSERT_TRUE(append_delivery_entry(journal, entry(0)));
  int64_t whole = dos::file_size(journal.file);
  ASSERT_TRUE(append_delivery_entry(journal, entry(1)));
  ASSERT_TRUE(dos::truncate_file(journal.file, whole + 9));  // killed inside entry 1
  close_delivery_journal(&journal);

  ASSERT_TRUE(open_delivery_journal(&journal));
  EXPECT_EQ(dos::file_size(journal.file), whole);
  ASSERT_TRUE(append_delivery_entry(journal, entry(2)));
  close_delivery_journal(&journal);

  ASSERT_TRUE(open_delivery_journal(&journal));
  std::vector<DeliveryEntry> read = read_delivery_entries(journal);
  ASSERT_EQ(read.size(), 2u);
  expect_same(read[0], entry(0));
  expect_same(read[1], entry(2));
  close_delivery_journal(&journal);
}

std::string journal_bytes(const DeliveryJournal& journal) {
  std::string bytes(size_t(dos::file_size(journal.file)), '\0');
  EXPECT_EQ(dos::read_at(journal.file, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  return bytes;
}

// The entries of one delivery (one file for several requests) are read all
// or none: a run killed while writing them leaves none, so no request of
// the delivery is finished without the others.
TEST_F(JournalTest, TheEntriesOfOneDeliveryAreReadAllOrNone) {
  DeliveryJournal journal;
  ASSERT_TRUE(open_delivery_journal(&journal));
  ASSERT_TRUE(append_delivery_entry(journal, entry(0)));
  int64_t first = dos::file_size(journal.file);
  ASSERT_TRUE(append_delivery_entries(journal, {entry(1), entry(2), entry(3)}));
  std::vector<DeliveryEntry> read = read_delivery_entries(journal);
  ASSERT_EQ(read.size(), 4u);
  for (int i = 0; i < 4; ++i) expect_same(read[size_t(i)], entry(i));
  int64_t whole = dos::file_size(journal.file);
  for (int64_t cut = whole - 1; cut > first; cut -= 11) {
    ASSERT_TRUE(dos::truncate_file(journal.file, cut));
    ASSERT_EQ(read_delivery_entries(journal).size(), 1u) << cut;
  }
  close_delivery_journal(&journal);
}

// A journal left by an earlier version, one entry to a frame, is still read
// (and finished) after an upgrade.
TEST_F(JournalTest, SingleEntryFramesOfEarlierRunsAreRead) {
  DeliveryJournal journal;
  ASSERT_TRUE(open_delivery_journal(&journal));
  ASSERT_TRUE(append_delivery_entry(journal, entry(5)));
  // The frame holds: magic, length, count 1, the entry's length, the entry,
  // check. The earlier frame: magic "FQJ1", length, the entry, check.
  std::string group = journal_bytes(journal);
  std::string payload = group.substr(8 + 16, group.size() - 8 - 16 - 8);
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : payload) hash = (hash ^ c) * 1099511628211ull;
  std::string single = "FQJ1";
  le::append_u32(&single, uint32_t(payload.size()));
  single += payload;
  le::append_u64(&single, hash);
  ASSERT_TRUE(dos::truncate_file(journal.file, 0));
  ASSERT_EQ(dos::write_at(journal.file, single.data(), single.size(), 0), ssize_t(single.size()));
  ASSERT_TRUE(append_delivery_entry(journal, entry(6)));
  std::vector<DeliveryEntry> read = read_delivery_entries(journal);
  ASSERT_EQ(read.size(), 2u);
  expect_same(read[0], entry(5));
  expect_same(read[1], entry(6));
  close_delivery_journal(&journal);
}

TEST_F(JournalTest, FinishingEmptiesTheJournalOrCarriesWhatIsPending) {
  DeliveryJournal journal;
  ASSERT_TRUE(open_delivery_journal(&journal));
  ASSERT_TRUE(append_delivery_entry(journal, entry(0)));
  ASSERT_TRUE(append_delivery_entry(journal, entry(1)));
  ASSERT_TRUE(finish_delivery_journal(journal, {entry(1)}));
  std::vector<DeliveryEntry> read = read_delivery_entries(journal);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_FALSE(read[1].carried);
  EXPECT_TRUE(read[2].carried);
  EXPECT_EQ(read[2].name, "R1.ZIP");
  ASSERT_TRUE(finish_delivery_journal(journal, {}));
  EXPECT_EQ(dos::file_size(journal.file), 0);
  close_delivery_journal(&journal);
  EXPECT_TRUE(fs::exists(root_ / "FREQIMP.JNL"));
}

}  // namespace
