// The partition decoder on small disks in memory: the records' bytes, the
// chain of logical partitions and the GPT, whole, cut short and damaged.
#include "memory_disk.h"

#include "partition/gpt.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace parttest {
namespace {

using partition::Kind;
using partition::MbrSlot;

// A partition as a line, so that a mismatch shows the whole list.
std::string describe(const partition::Partition &p) {
  // Indexed by the numeric value of Kind, so the names must stand in the order of its enumerators.
  static const char *const kinds[] = {"primary", "extended", "logical", "gpt"};
  return std::to_string(p.slot) + " " + kinds[static_cast<int>(p.kind)] + " type " +
         std::to_string(p.type) + " at " + std::to_string(p.firstSector) + " +" +
         std::to_string(p.sectorCount);
}
std::vector<std::string> describe(const partition::Table &table) {
  std::vector<std::string> lines;
  for (const partition::Partition &p : table.partitions)
    lines.push_back(describe(p));
  return lines;
}
// Joins the problems with a newline after each, so an empty text means there were none and an
// exact comparison must end in a newline.
std::string problems(const partition::Table &table) {
  std::string text;
  for (const std::string &p : table.problems)
    text += p + "\n";
  return text;
}

TEST(Mbr, DecodesTheSlotsFromTheirBytes) {
  std::array<std::uint8_t, 512> sector{};
  const std::uint8_t slot0[16] = {0x80, 0x01, 0x01, 0x00,  // active, first CHS
                                  0x4D,                    // type 77
                                  0xFE, 0xFF, 0xFF,        // last CHS
                                  0x3F, 0x00, 0x00, 0x00,  // first sector 63
                                  0x78, 0x56, 0x34, 0x12}; // 0x12345678 sectors
  const std::uint8_t slot3[16] = {0, 0, 0, 0, 0xEE, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // The four slots of 16 bytes start at byte 446, so slot 3 lies at 446 + 3 * 16 = 494. Within a
  // slot the type is byte 4, the first sector bytes 8 to 11 and the count bytes 12 to 15, low byte
  // first: 78 56 34 12 reads as 0x12345678.
  std::copy_n(slot0, 16, sector.begin() + 446);
  std::copy_n(slot3, 16, sector.begin() + 446 + 48);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  partition::Mbr mbr = partition::decodeMbr(sector);
  EXPECT_TRUE(mbr.hasSignature());
  EXPECT_EQ(mbr.slots[0].type, 77);
  EXPECT_EQ(mbr.slots[0].firstSector, 63u);
  EXPECT_EQ(mbr.slots[0].sectorCount, 0x12345678u);
  EXPECT_EQ(mbr.slots[1].type, 0);
  EXPECT_EQ(mbr.slots[3].type, 238);
  EXPECT_EQ(mbr.slots[3].firstSector, 1u);
  // The largest 32-bit count must come through unsigned and whole.
  EXPECT_EQ(mbr.slots[3].sectorCount, 0xFFFFFFFFu);

  // The signature is a little-endian word too: 55 AA on disk reads as 0xAA55, and the swapped
  // bytes read as 0x55AA, which must not pass for it.
  std::swap(sector[510], sector[511]);
  mbr = partition::decodeMbr(sector);
  EXPECT_FALSE(mbr.hasSignature());
  EXPECT_EQ(mbr.signature, 0x55AA);
}

TEST(Mbr, EncodesTheSlotsAndSignatureAndKeepsTheBootCode) {
  std::array<std::uint8_t, 512> sector;
  // A filler that is neither zero nor part of the expected result shows both kinds of error: boot
  // code that was overwritten and slot bytes that were left as they were.
  sector.fill(0xCC);
  partition::encodeMbr(sector, {MbrSlot{77, 63, 0x01020304}, {}, {}, MbrSlot{5, 0xA0B0C0D0, 9}});
  for (std::size_t i = 0; i < 446; ++i)
    ASSERT_EQ(sector[i], 0xCC) << "boot code byte " << i;
  const std::uint8_t slot0[16] = {0, 0, 0, 0, 0x4D, 0, 0, 0, 0x3F, 0, 0, 0, 4, 3, 2, 1};
  const std::uint8_t slot3[16] = {0, 0, 0, 0, 5, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0, 9, 0, 0, 0};
  EXPECT_TRUE(std::equal(slot0, slot0 + 16, sector.begin() + 446));
  // Slots 1 and 2, bytes 462 to 493, are given empty and must be written as zeros, not skipped.
  EXPECT_TRUE(std::all_of(sector.begin() + 462, sector.begin() + 494,
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(slot3, slot3 + 16, sector.begin() + 494));
  EXPECT_EQ(sector[510], 0x55);
  EXPECT_EQ(sector[511], 0xAA);
}

TEST(Crc32, GivesTheCheckValue) {
  const std::string text = "123456789";
  EXPECT_EQ(
      partition::crc32(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size())),
      0xCBF43926u);
  EXPECT_EQ(partition::crc32({}), 0u);
}

TEST(Guid, ReadsAsToolsPrintIt) {
  // Linux filesystem data, as sfdisk stores it.
  const partition::Guid linuxData = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                     0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
  // The first three groups are stored low byte first, so AF 3D C6 0F prints as 0FC63DAF and 83 84
  // as 8483; the last eight bytes print in stored order.
  EXPECT_EQ(partition::guidText(linuxData), "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
}

TEST(Table, SectorZeroAlone) {
  // With no sector to read the table is unreadable; the disk of one zeroed sector below is
  // readable and merely lacks the signature. The two must stay distinguishable.
  MemoryDisk empty(0);
  partition::Table table = partition::readTable(empty);
  EXPECT_FALSE(table.readable);
  EXPECT_FALSE(table.hasSignature());

  MemoryDisk zeros(1);
  table = partition::readTable(zeros);
  EXPECT_TRUE(table.readable);
  EXPECT_EQ(table.signature, 0);
  EXPECT_FALSE(table.hasSignature());
  EXPECT_TRUE(table.partitions.empty());

  // A slot of type 0 is unused whatever its sectors say; one of no sectors
  // is listed, as the dialog lists it.
  MemoryDisk disk(1);
  disk.putTable(0, {MbrSlot{0, 10, 10}, MbrSlot{77, 20, 0}, {}, MbrSlot{0x83, 30, 5}});
  table = partition::readTable(disk);
  EXPECT_EQ(describe(table), (std::vector<std::string>{"1 primary type 77 at 20 +0",
                                                       "3 primary type 131 at 30 +5"}));
  EXPECT_EQ(problems(table), "");
  // Partitions are looked up by slot number and not by place in the list: slot 1 is the first one
  // listed here, and slot 0 finds nothing because it is unused.
  EXPECT_EQ(table.find(1)->sectorCount, 0u);
  EXPECT_EQ(table.find(0), nullptr);
}

// The extended partition is sectors 100 to 199; its EBRs lie at 100, 120
// and 150, each with one logical partition.
MemoryDisk chainDisk() {
  // A logical partition's first sector counts from its own EBR, but a link counts from the start
  // of the extended partition. The EBR at 120 therefore puts its partition at 120 + 2 = 122, while
  // its link of 50 leads to 100 + 50 = 150 and not to 170.
  MemoryDisk disk(200);
  disk.putTable(0, {MbrSlot{0x83, 10, 10}, MbrSlot{5, 100, 100}, {}, {}});
  disk.putTable(100, {MbrSlot{77, 2, 10}, MbrSlot{5, 20, 30}, {}, {}});
  disk.putTable(120, {MbrSlot{177, 2, 8}, MbrSlot{15, 50, 10}, {}, {}});
  disk.putTable(150, {MbrSlot{0x83, 1, 5}, {}, {}, {}});
  return disk;
}

TEST(Chain, LogicalPartitionsFollowTheLinks) {
  struct Case {
    const char *name;
    std::function<void(MemoryDisk &)> change;
    std::vector<std::string> partitions;
    std::string problem; // "" for none, else a part of the one problem
  };
  // Numbers 0 to 3 belong to the MBR's slots, so the logical partitions below count from 4 even
  // when slots are free.
  const std::string primaries[] = {"0 primary type 131 at 10 +10", "1 extended type 5 at 100 +100"};
  auto with = [&](std::vector<std::string> logical) {
    std::vector<std::string> all(std::begin(primaries), std::end(primaries));
    all.insert(all.end(), logical.begin(), logical.end());
    return all;
  };
  const std::string l4 = "4 logical type 77 at 102 +10";
  const std::string l5 = "5 logical type 177 at 122 +8";
  const std::string l6 = "6 logical type 131 at 151 +5";
  const Case cases[] = {
      {"whole chain", [](MemoryDisk &) {}, with({l4, l5, l6}), ""},
      {"a link back to the first EBR",
       [](MemoryDisk &d) {
         // Link 0 leads to 100 + 0, the EBR read first. The partition beside the bad link is still
         // listed, as it was found before the link was followed.
         d.putTable(120, {MbrSlot{177, 2, 8}, MbrSlot{5, 0, 10}, {}, {}});
       },
       with({l4, l5}), "loops back to the EBR at sector 100"},
      {"a link to itself",
       [](MemoryDisk &d) {
         d.putTable(150, {MbrSlot{0x83, 1, 5}, MbrSlot{5, 50, 1}, {}, {}});
       },
       with({l4, l5, l6}), "loops back to the EBR at sector 150"},
      {"a link outside the extended partition",
       [](MemoryDisk &d) {
         // The link leads to 100 + 200 = 300. The message gives this absolute sector, not the
         // stored offset.
         d.putTable(120, {MbrSlot{177, 2, 8}, MbrSlot{5, 200, 10}, {}, {}});
       },
       with({l4, l5}), "links to sector 300, outside the extended partition (sectors 100 to 199)"},
      {"a disk cut short before an EBR", [](MemoryDisk &d) { d.truncate(130); }, with({l4, l5}),
       "the EBR at sector 150 cannot be read"},
      {"an EBR without signature", [](MemoryDisk &d) { d.at(120)[510] = 0; }, with({l4}),
       "the EBR at sector 120 has no boot signature"},
      {"a logical partition of no sectors",
       [](MemoryDisk &d) {
         // An empty logical partition is no problem and uses up no number, so the one at 151
         // becomes 5 instead of 6. Its EBR's link is still followed.
         d.putTable(120, {MbrSlot{177, 2, 0}, MbrSlot{5, 50, 10}, {}, {}});
       },
       with({l4, "5 logical type 131 at 151 +5"}), ""},
      {"a logical partition reaching out of the extended one",
       [](MemoryDisk &d) {
         // Sectors 151 to 151 + 50 - 1 = 200 reach one past the extended partition's last sector,
         // 199, the smallest overrun there is.
         d.putTable(150, {MbrSlot{0x83, 1, 50}, {}, {}, {}});
       },
       with({l4, l5}),
       "the logical partition of the EBR at sector 150 (sectors 151 to 200) is not inside"},
      {"a logical partition over its own EBR",
       [](MemoryDisk &d) {
         // Offset 0 makes the partition start on the EBR's own sector 100. Unlike an empty one, a
         // rejected partition keeps its number: the next is still 5, and the chain goes on.
         d.putTable(100, {MbrSlot{77, 0, 10}, MbrSlot{5, 20, 30}, {}, {}});
       },
       with({l5, l6}), "(sectors 100 to 109) is not inside"},
      {"an extended partition of no sectors",
       [](MemoryDisk &d) {
         // The empty extended partition is listed, but no chain is followed from it and no problem
         // is reported.
         d.putTable(0, {MbrSlot{0x83, 10, 10}, MbrSlot{5, 100, 0}, {}, {}});
       },
       {primaries[0], "1 extended type 5 at 100 +0"},
       ""},
      {"a second extended partition",
       [](MemoryDisk &d) {
         // The second extended partition, of type 133, is listed with the MBR's slots ahead of the
         // logical ones, but the chain followed is that of slot 1.
         d.putTable(0, {MbrSlot{0x83, 10, 10}, MbrSlot{5, 100, 100}, MbrSlot{133, 300, 5}, {}});
       },
       with({"2 extended type 133 at 300 +5", l4, l5, l6}),
       "slot 2 is a second extended partition"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new disk for each case, since the change writes into it and the read count must start at
    // 0.
    MemoryDisk disk = chainDisk();
    c.change(disk);
    const partition::Table table = partition::readTable(disk);
    EXPECT_FALSE(table.gpt);
    EXPECT_EQ(describe(table), c.partitions);
    if (c.problem.empty()) {
      EXPECT_EQ(problems(table), "");
    } else {
      ASSERT_EQ(table.problems.size(), 1u) << problems(table);
      EXPECT_NE(table.problems[0].find(c.problem), std::string::npos) << table.problems[0];
    }
    // The MBR and three EBRs make four reads; a loop noticed only after reading an EBR again would
    // make more.
    EXPECT_LE(disk.reads, 4) << "each EBR is read once";
  }
}

TEST(Chain, EndsAfter128LogicalPartitions) {
  for (const std::uint32_t ebrs : {128u, 131u}) {
    SCOPED_TRACE(ebrs);
    MemoryDisk disk(2 + 2 * ebrs);
    // EBR i lies at sector 2 + 2 * i with its one-sector partition right behind it, and its link
    // is 2 * (i + 1), counted from sector 2. The 128th EBR is thus at 256 and its partition at
    // 257, with number 4 + 127 = 131. A chain of exactly 128 must give no problem; one of 131 is
    // cut there and reported.
    disk.putTable(0, {MbrSlot{15, 2, 2 * ebrs}, {}, {}, {}});
    for (std::uint32_t i = 0; i < ebrs; ++i) {
      const bool last = i + 1 == ebrs;
      disk.putTable(2 + 2 * i,
                    {MbrSlot{0x83, 1, 1}, last ? MbrSlot{} : MbrSlot{5, 2 * (i + 1), 2}, {}, {}});
    }
    const partition::Table table = partition::readTable(disk);
    // The extended partition itself and 128 logical ones.
    ASSERT_EQ(table.partitions.size(), 129u);
    EXPECT_EQ(describe(table.partitions.back()), "131 logical type 131 at 257 +1");
    EXPECT_LE(disk.reads, 129);
    if (ebrs == 128)
      EXPECT_EQ(problems(table), "");
    else
      EXPECT_EQ(problems(table),
                "the chain of logical partitions goes on past 128 of them; it is read up to "
                "there\n");
  }
}

GptPlan twoEntries() {
  GptPlan plan;
  // Last sectors are inclusive: 34 to 100 is 67 sectors and 101 to 200 is 100. The unused entry
  // between them shows that numbers follow the index in the array, and entry 2 ends exactly on the
  // last usable sector.
  plan.entries = {{0x11, 34, 100}, {}, {0x22, 101, 200}};
  return plan;
}

TEST(Gpt, EntriesByTheirIndex) {
  struct Case {
    const char *name;
    std::function<void(GptPlan &)> plan;
    // Runs after the GPT is written, so its changes leave the stored checksums stale. Changes to
    // the plan come before, and writeGpt computes matching checksums for them; such a case
    // therefore gets past the CRC tests and reaches the check it is meant for.
    std::function<void(MemoryDisk &)> patch;
    std::vector<std::string> partitions;
    std::string problem;
  };
  const std::vector<std::string> both{"0 gpt type 0 at 34 +67", "2 gpt type 0 at 101 +100"};
  auto none = [](MemoryDisk &) {};
  auto same = [](GptPlan &) {};
  // By default 128 entries of 128 bytes fill 32 sectors, 2 to 33, just below the first usable one.
  // Moved to 290 they would need sectors up to 321 on a disk of 300, and 16384 of them take 2 MiB.
  // A fault in the header or the array as a whole leaves no partitions, while a bad entry costs
  // only itself.
  const Case cases[] = {
      {"whole", same, none, both, ""},
      {"entries of 256 bytes", [](GptPlan &p) { p.entrySize = 256; }, none, both, ""},
      {"no entries", [](GptPlan &p) { p.entryCount = 0; }, none, {}, ""},
      {"a header byte changed",
       same,
       [](MemoryDisk &d) { d.at(1)[40] ^= 1; },
       {},
       "the GPT header fails its CRC32 (stored 0x"},
      {"an entry byte changed",
       same,
       [](MemoryDisk &d) { d.at(2)[33] ^= 1; },
       {},
       "the GPT's entries fail their CRC32 (stored 0x"},
      {"no header",
       same,
       [](MemoryDisk &d) { d.at(1)[0] = 0; },
       {},
       "sector 1 holds no GPT header (no \"EFI PART\")"},
      {"a header of 91 bytes",
       [](GptPlan &p) { p.headerSize = 91; },
       none,
       {},
       "the GPT header's size 91 is not 92 to 512 bytes"},
      {"a header of 513 bytes",
       [](GptPlan &p) { p.headerSize = 513; },
       none,
       {},
       "the GPT header's size 513 is not 92 to 512 bytes"},
      {"a header elsewhere",
       [](GptPlan &p) { p.myLba = 5; },
       none,
       {},
       "the GPT header says it lies at sector 5, not 1"},
      {"entries of 100 bytes",
       [](GptPlan &p) { p.entrySize = 100; },
       none,
       {},
       "the GPT's entry size 100 is not"},
      {"2 MiB of entries",
       [](GptPlan &p) { p.entryCount = 16384; },
       none,
       {},
       "the GPT's 16384 entries of 128 bytes are more than 1 MiB"},
      {"entries in sector 1",
       [](GptPlan &p) { p.entriesLba = 1; },
       none,
       {},
       "the GPT's entries lie at sector 1"},
      {"entries past any disk",
       [](GptPlan &p) { p.entriesLba = std::uint64_t{1} << 60; },
       none,
       {},
       "the GPT's entries lie at sector 1152921504606846976"},
      {"entries past this disk",
       [](GptPlan &p) { p.entriesLba = 290; },
       none,
       {},
       "the GPT's entries (sectors 290 to 321) cannot be read"},
      {"usable sectors the wrong way round",
       [](GptPlan &p) { p.firstUsable = 300; },
       none,
       {},
       "the GPT's usable sectors 300 to 200 are no range"},
      {"an entry past the usable sectors",
       [](GptPlan &p) { p.entries[2].last = 201; },
       none,
       {both[0]},
       "GPT entry 2 (sectors 101 to 201) is not inside the usable sectors 34 to 200"},
      {"an entry that ends before it starts",
       [](GptPlan &p) {
         // Taken as last - first + 1 this would be 0 sectors, yet it is reported and dropped
         // rather than listed as empty.
         p.entries[0] = {0x11, 90, 89};
       },
       none,
       {both[1]},
       "GPT entry 0 (sectors 90 to 89) is not inside"},
      {"a disk of its MBR alone",
       same,
       [](MemoryDisk &d) { d.truncate(1); },
       {},
       "the GPT header (sector 1) cannot be read"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GptPlan plan = twoEntries();
    c.plan(plan);
    MemoryDisk disk(300);
    writeGpt(disk, plan);
    c.patch(disk);
    const partition::Table table = partition::readTable(disk);
    // Holds for the damaged cases too: the type 238 slot that writeGpt puts in the MBR marks the
    // disk as GPT, whether or not a usable header follows.
    EXPECT_TRUE(table.gpt);
    EXPECT_EQ(describe(table), c.partitions);
    if (c.problem.empty()) {
      EXPECT_EQ(problems(table), "");
    } else {
      ASSERT_EQ(table.problems.size(), 1u) << problems(table);
      EXPECT_NE(table.problems[0].find(c.problem), std::string::npos) << table.problems[0];
    }
    // The whole array must come in a single read, however many sectors it spans.
    EXPECT_LE(disk.reads, 3) << "the MBR, the header and the entries, each once";
  }
}

TEST(Gpt, EntriesKeepTheirTypeGuid) {
  MemoryDisk disk(300);
  writeGpt(disk, twoEntries());
  const partition::Table table = partition::readTable(disk);
  ASSERT_NE(table.find(2), nullptr);
  // All sixteen bytes are 0x22, so this shows that the entry's own GUID arrives but says nothing
  // about byte order, which the Guid test covers.
  EXPECT_EQ(partition::guidText(table.find(2)->typeGuid), "22222222-2222-2222-2222-222222222222");
  EXPECT_TRUE(table.find(2)->needsProbe());
}

} // namespace
} // namespace parttest
