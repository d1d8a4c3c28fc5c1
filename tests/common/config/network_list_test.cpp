// MOXEL_10.DAT: record layout, list order, duplicates, partial records and
// the loader's failure paths.
#include "common/network_list.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/common/config/allocation_budget.h"
#include "tests/support/scratch_dir.h"

namespace {

// Builds one 133-byte record as it stands in MOXEL_10.DAT, so tests can join several with + into a
// whole file or hand one straight to decode_network_entry. The slot takes bytes 0-1, then come
// three 40-byte texts at 2, 42 and 82, and the 3-byte hold flag at 122. The 8-byte link area from
// 125 is not set here; the tests that need it build their own bytes.
std::string record(int slot, const std::string& name, const std::string& address = "",
                   const std::string& description = "", const std::string& hold = "") {
  Bytes b(133);
  b.int16(0, slot).text(2, name).text(42, address).text(82, description).text(122, hold);
  return b.data;
}

// Lists the slots in list order, so one comparison checks both the order and the number of
// entries.
std::vector<int> slots_of(const NetworkList& list) {
  std::vector<int> slots;
  for (const auto& e : list.entries) slots.push_back(e.slot);
  return slots;
}

TEST(NetworkEntryBytes, FieldsAtTheirOffsets) {
  Bytes b(133);
  // The two bytes of 0x0102 differ, so reading them in the wrong order would give 0x0201 and fail.
  b.int16(0, 0x0102)
      .text(2, "NODE7.LST")
      .text(42, "2:240/7.1")
      .text(82, "Seven's BBS")
      .text(122, "YES")  // fills its field: no NUL
      .text(125, "\x01\x02\x03\x04\x05\x06\x07\xFF");
  NetworkEntry e = decode_network_entry(b.data);
  EXPECT_EQ(e.slot, 0x0102);
  EXPECT_EQ(e.filelist_name, "NODE7.LST");
  EXPECT_EQ(e.address, "2:240/7.1");
  EXPECT_EQ(e.description, "Seven's BBS");
  EXPECT_EQ(e.hold_flag, "YES");
  EXPECT_EQ(e.link_area[0], 1);
  // The byte must come back as 255; read as a signed char it would be -1.
  EXPECT_EQ(e.link_area[7], 0xFF);
  // Encoding must give back the same 133 bytes, so a field that is decoded but written to the
  // wrong place fails here.
  EXPECT_EQ(encode_network_entry(e), b.data);
}

TEST(NetworkEntryBytes, FieldsWithoutNulStopAtTheirWidth) {
  Bytes b(133);
  // With the link area below, bytes 2 to 132 hold no NUL at all. A decoder that looked for one
  // instead of stopping at the field width would run from the F's into the A's.
  b.fill(2, 40, 'F').fill(42, 40, 'A').fill(82, 40, 'D').text(122, "Nxx");
  b.text(125, "LINKAREA");
  NetworkEntry e = decode_network_entry(b.data);
  EXPECT_EQ(e.filelist_name, std::string(40, 'F'));
  EXPECT_EQ(e.address, std::string(40, 'A'));
  EXPECT_EQ(e.description, std::string(40, 'D'));
  EXPECT_EQ(e.hold_flag, "Nxx");  // never runs into the link area
  EXPECT_EQ(encode_network_entry(e), b.data);
}

// The whole name counts, not its beginning: "AREA NOT IN USE2" is an entry in use, and so is an
// empty name.
TEST(NetworkEntry, InUseUnlessAreaNotInUseInAnyCase) {
  struct Case {
    const char* name;
    bool in_use;
  } cases[] = {
      {"AREA NOT IN USE", false}, {"area not in use", false},
      {"Area Not In Use", false}, {"NODE1.LST", true},
      {"AREA NOT IN USE2", true}, {"", true},
  };
  for (const Case& c : cases) {
    NetworkEntry e;
    e.filelist_name = c.name;
    EXPECT_EQ(network_entry_in_use(e), c.in_use) << c.name;
  }
}

// Only the first character decides, in either case, and blanks are not skipped, so " Y" does not
// hold. The flag set by decoding and hold_flag_holds must agree on every row.
TEST(NetworkEntry, HoldWhenFlagBeginsWithY) {
  struct Case {
    const char* flag;
    bool holds;
  } cases[] = {{"Y", true}, {"y", true}, {"Yes", true}, {"yx", true},
               {"N", false}, {"", false}, {"n", false}, {" Y", false},
               {"H", false}};
  for (const Case& c : cases) {
    NetworkEntry e = decode_network_entry(record(0, "X.LST", "", "", c.flag));
    EXPECT_EQ(e.hold, c.holds) << '"' << c.flag << '"';
    EXPECT_EQ(hold_flag_holds(c.flag), c.holds) << '"' << c.flag << '"';
  }
}

// The loader's order must be that of inserting each record in turn before
// the first entry whose slot is greater or equal.
std::vector<int> reference_order(const std::vector<int>& file_slots,
                                 std::vector<int>* file_index) {
  // The result holds the slots in list order, and file_index the file position of the record at
  // each place. For 5, 3, 9, 3 the slots grow as 5; 3 5; 3 5 9; 3 3 5 9, and file_index ends as 3
  // 1 0 2: the later 3 stands before the earlier one.
  std::vector<int> slots;
  file_index->clear();
  for (size_t i = 0; i < file_slots.size(); ++i) {
    size_t at = 0;
    while (at < slots.size() && slots[at] < file_slots[i]) ++at;
    // Both inserts use the same position, which keeps the two vectors parallel.
    slots.insert(slots.begin() + at, file_slots[i]);
    file_index->insert(file_index->begin() + at, int(i));
  }
  return slots;
}

// Compares the whole-file decoder and single inserts with the plain reference above. The rows
// cover no records, sorted input, duplicates, and the extremes of a signed 16-bit slot; slots such
// as -1 and 300 are kept and sorted like the others.
TEST(NetworkListOrder, MatchesInsertionBeforeFirstGreaterOrEqual) {
  const std::vector<std::vector<int>> cases = {
      {},
      {0, 1, 2, 199},
      {5, 3, 9, 3, 0, 5, 5},
      {7, 7, 7},
      {-1, 300, 2, -1, 32767, -32768},
  };
  for (const auto& file_slots : cases) {
    std::string file;
    for (size_t i = 0; i < file_slots.size(); ++i) {
      // The name carries the file position, the only thing that tells records with equal slots
      // apart.
      file += record(file_slots[i], "R" + std::to_string(i));
    }
    std::vector<int> index;
    std::vector<int> expected = reference_order(file_slots, &index);
    NetworkList list;
    decode_network_list(file, &list);
    // An ASSERT, because the loop below indexes list.entries up to the reference's size.
    ASSERT_EQ(slots_of(list), expected);
    for (size_t i = 0; i < index.size(); ++i) {
      EXPECT_EQ(list.entries[i].filelist_name, "R" + std::to_string(index[i]));
    }
    NetworkList inserted;
    for (size_t i = 0; i < file_slots.size(); ++i) {
      insert_network_entry(&inserted,
                           decode_network_entry(record(file_slots[i], "R" + std::to_string(i))));
    }
    EXPECT_EQ(slots_of(inserted), expected);
  }
}

// load_network_list takes no path, so the tests and the loader meet at the bare name MOXEL_10.DAT.
class NetworkFileTest : public ScratchDirTest {};

TEST_F(NetworkFileTest, LoadsInAscendingSlotOrder) {
  write_bytes("MOXEL_10.DAT", record(2, "C.LST") + record(0, "A.LST") +
                                  record(1, "AREA NOT IN USE") + record(199, "Z.LST"));
  NetworkList list;
  ASSERT_EQ(load_network_list(&list), NetworkLoad::kLoaded);
  EXPECT_EQ(slots_of(list), (std::vector<int>{0, 1, 2, 199}));
  // Must stop the test on null, since the next lines dereference the result. Slot 1 is found
  // although its name marks it not in use: such entries stay in the list.
  ASSERT_NE(find_network_entry(list, 199), nullptr);
  EXPECT_EQ(find_network_entry(list, 199)->filelist_name, "Z.LST");
  EXPECT_FALSE(network_entry_in_use(*find_network_entry(list, 1)));
  EXPECT_EQ(find_network_entry(list, 3), nullptr);
}

TEST_F(NetworkFileTest, LaterDuplicateSlotIsFound) {
  write_bytes("MOXEL_10.DAT", record(7, "FIRST.LST") + record(3, "X.LST") +
                                  record(7, "SECOND.LST"));
  NetworkList list;
  ASSERT_EQ(load_network_list(&list), NetworkLoad::kLoaded);
  ASSERT_EQ(list.entries.size(), 3u);
  // An equal slot is inserted before the older one, so the list holds SECOND, FIRST for slot 7 and
  // the search meets SECOND first.
  EXPECT_EQ(find_network_entry(list, 7)->filelist_name, "SECOND.LST");
}

TEST_F(NetworkFileTest, TrailingPartialRecordIsIgnored) {
  // The tail is half a slot number, a slot with no texts, and a record one byte short. Even with
  // its slot readable, the partial record for slot 5 must not appear.
  for (size_t extra : {1u, 2u, 132u}) {
    SCOPED_TRACE(extra);
    write_bytes("MOXEL_10.DAT",
                record(0, "A.LST") + record(1, "B.LST") + record(5, "C.LST").substr(0, extra));
    NetworkList list;
    ASSERT_EQ(load_network_list(&list), NetworkLoad::kLoaded);
    EXPECT_EQ(slots_of(list), (std::vector<int>{0, 1}));
  }
}

TEST_F(NetworkFileTest, ManyRecordsCrossReadBlocks) {
  std::string file;
  // Slots run from 999 down to 0, so each record belongs in front of all those before it. N999 has
  // slot 0 and ends up first, N0 has slot 999 and ends up last.
  for (int i = 0; i < 1000; ++i) file += record(999 - i, "N" + std::to_string(i));
  write_bytes("MOXEL_10.DAT", file);
  NetworkList list;
  ASSERT_EQ(load_network_list(&list), NetworkLoad::kLoaded);
  ASSERT_EQ(list.entries.size(), 1000u);
  EXPECT_EQ(list.entries.front().filelist_name, "N999");
  EXPECT_EQ(list.entries.back().filelist_name, "N0");
}

TEST_F(NetworkFileTest, EmptyFileGivesEmptyList) {
  write_bytes("MOXEL_10.DAT", "");
  NetworkList list;
  list.entries.push_back(NetworkEntry{});  // a reload starts from scratch
  ASSERT_EQ(load_network_list(&list), NetworkLoad::kLoaded);
  EXPECT_TRUE(list.entries.empty());
}

TEST_F(NetworkFileTest, MissingFileIsCreatedEmpty) {
  NetworkList list;
  // The old entry must be gone on this path too, not only after a successful read.
  list.entries.push_back(NetworkEntry{});
  ASSERT_EQ(load_network_list(&list), NetworkLoad::kCreatedEmpty);
  EXPECT_TRUE(list.entries.empty());
  ASSERT_TRUE(std::filesystem::exists("MOXEL_10.DAT"));
  EXPECT_EQ(std::filesystem::file_size("MOXEL_10.DAT"), 0u);
  // The file now exists, so the same call reports an ordinary load of an empty list.
  EXPECT_EQ(load_network_list(&list), NetworkLoad::kLoaded);
}

TEST_F(NetworkFileTest, FileThatCannotBeCreatedIsNotTouched) {
  // A dangling link: opening finds no file, and creating must not follow it.
  std::filesystem::create_symlink("nowhere/MOXEL_10.DAT", "MOXEL_10.DAT");
  NetworkList list;
  EXPECT_EQ(load_network_list(&list), NetworkLoad::kUnavailable);
  EXPECT_TRUE(list.entries.empty());
  // is_symlink looks at the link itself, so it holds for a dangling one and fails if the loader
  // replaced the link with a file.
  EXPECT_TRUE(std::filesystem::is_symlink("MOXEL_10.DAT"));
}

TEST_F(NetworkFileTest, UnreadableFileIsNotTruncated) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string bytes = record(0, "A.LST");
  write_bytes("MOXEL_10.DAT", bytes);
  std::filesystem::permissions("MOXEL_10.DAT", std::filesystem::perms::none);
  NetworkList list;
  // A file that exists but cannot be opened must not be taken for a missing one, which the loader
  // would create empty.
  EXPECT_EQ(load_network_list(&list), NetworkLoad::kUnavailable);
  // Access has to come back before read_bytes can compare the contents.
  std::filesystem::permissions("MOXEL_10.DAT", std::filesystem::perms::owner_all);
  EXPECT_EQ(read_bytes("MOXEL_10.DAT"), bytes);
}

// Address space of the calling process in bytes, or -1 if it cannot be read. The first number in
// statm counts pages, so 2,000 pages of 4,096 bytes give 8,192,000.
long mapped_bytes() {
  long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (std::fscanf(f, "%ld", &pages) != 1) pages = -1;
  std::fclose(f);
  return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

TEST_F(NetworkFileTest, AllocationFailureKeepsTheEntriesReadSoFar) {
  // 20,000 records whose texts do not fit a string's own buffer: the
  // budget runs out part of the way through.
  const std::string name(40, 'N'), address(40, 'A'), description(40, 'D');
  std::string bytes;
  // Slots repeat every 200 records, so insertions fall throughout the list and not just at its
  // end.
  for (int i = 0; i < 20'000; ++i) bytes += record(i % 200, name, address, description, "N");
  write_bytes("MOXEL_10.DAT", bytes);
  NetworkList list;
  // One MiB of bytes asked for. Releasing memory gives nothing back to the budget, so buffers
  // dropped while the list grows count as well.
  set_allocation_budget(1 << 20);
  NetworkLoad result = load_network_list(&list);
  // Lifted before the first check, because the assertions and slots_of allocate too.
  set_allocation_budget(-1);
  EXPECT_EQ(result, NetworkLoad::kOutOfMemory);
  EXPECT_GE(list.entries.size(), 500u);
  EXPECT_LT(list.entries.size(), 20'000u);
  std::vector<int> slots = slots_of(list);
  EXPECT_TRUE(std::is_sorted(slots.begin(), slots.end()));
  // Each kept entry must be complete: a record whose texts could not all be allocated may not stay
  // in the list half filled.
  for (const NetworkEntry& e : list.entries) {
    ASSERT_EQ(e.filelist_name, name);
    ASSERT_EQ(e.address, address);
    ASSERT_EQ(e.description, description);
  }
}

TEST_F(NetworkFileTest, OutOfMemoryKeepsTheEntriesReadSoFar) {
  if (mapped_bytes() < 0) GTEST_SKIP() << "no /proc/self/statm";
  // qemu-user keeps RLIMIT_AS to itself (a guest's limit would bound the
  // emulator's own mappings), so no allocation of the child ever fails; the
  // same test on a native run covers it, and the allocator's budget above
  // (AllocationFailureKeepsTheEntriesReadSoFar) makes memory run out under
  // emulation too.
  if (const char* emulated = std::getenv("FREQ_TEST_EMULATED"); emulated && *emulated) {
    GTEST_SKIP() << "emulated " << emulated << ": qemu-user does not apply RLIMIT_AS";
  }
  // A sparse list far larger than the memory the child may use.
  {
    std::ofstream make("MOXEL_10.DAT", std::ios::binary);
  }
  // Makes a file of 1,064,000,000 bytes without writing data. The hole reads as zeros, so every
  // record has slot 0 and empty texts.
  std::filesystem::resize_file("MOXEL_10.DAT", 133ull * 8'000'000);
  // The limit applies to a whole process, so a child takes it and the test runner keeps its own
  // memory.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit;
    // The limit counts what is already mapped, so the child measures itself and adds 48 MiB for
    // the list to use up.
    limit.rlim_cur = limit.rlim_max = rlim_t(mapped_bytes() + 48l * 1024 * 1024);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    NetworkList list;
    NetworkLoad result = load_network_list(&list);
    // Each exit code names the step that failed: 10 the limit, 11 the load result, 12 the number
    // of entries. _exit leaves without running the exit handlers and buffer flushes inherited from
    // the test runner.
    if (result != NetworkLoad::kOutOfMemory) _exit(11);
    if (list.entries.size() < 1000 || list.entries.size() >= 8'000'000) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status means something only if the child exited by itself; a crash on failed
  // allocation shows here as a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "child killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
