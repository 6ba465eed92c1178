/*
 * Exercises NTFS file records from raw bytes to stream access, on records and volumes that
 * ntfstest builds in memory. A record goes through checkAndFix, which undoes the update sequence,
 * and parse, which splits it into attributes; those give up their value, their run list or a
 * stream over the device. The tests then go the other way, encoding runs, rebuilding an attribute
 * and serializing the record for a second parse. Damage is mostly made by patching single header
 * fields at fixed offsets, so the cases depend on the layout sampleRecord produces.
 */
#include "copyengine/ntfs/NtfsRecord.h"

#include "copyengine/fat/tests/support/FatTestSupport.h"
#include "copyengine/ntfs/NtfsAttribute.h"
#include "copyengine/ntfs/NtfsBootInfo.h"
#include "copyengine/ntfs/NtfsStream.h"
#include "copyengine/ntfs/tests/support/NtfsVolumeBuilder.h"
#include "runtime/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using imagetest::ImageTest;

class NtfsRecordTest : public ImageTest {};

// The tests rely on this order: the file name comes first, then the unnamed 0x80 attribute that
// the damage cases patch, then two named ones of the same type. "alt" is the non-resident one,
// with 2 clusters at cluster 9, 1024 bytes allocated and 1000 bytes of data.
std::vector<uint8_t> sampleRecord(uint32_t size = 1024)
{
    return ntfstest::recordBytes(
        size, 7,
        { ntfstest::fileNameAttribute("sample"), ntfstest::residentAttribute(0x80, "", { 'a', 'b', 'c' }),
          ntfstest::residentAttribute(0x80, "$Bad", { 'x' }),
          ntfstest::nonResidentAttribute(0x80, "alt", ntfstest::encodeRuns({ { 9, 2, false } }), 1024, 1000) });
}

TEST_F(NtfsRecordTest, FixUpPutsTheSavedBytesBack)
{
    // Two sizes, because the number of 512-byte strides changes: 1024 bytes have 2 and 4096 bytes
    // have 8.
    for (uint32_t size : { 1024u, 4096u }) {
        std::vector<uint8_t> plain = sampleRecord(size);
        // The bytes as written before the update sequence went in.
        for (uint32_t i = 1; i <= size / 512; ++i) {
            // The array at 0x30 starts with the sequence number itself, so the saved pair of
            // stride i is entry i. For i = 1 the bytes at 0x32 and 0x33 go to 510 and 511; for i =
            // 2 those at 0x34 and 0x35 go to 1022 and 1023.
            plain[i * 512 - 2] = plain[0x30 + 2 * i];
            plain[i * 512 - 1] = plain[0x30 + 2 * i + 1];
        }
        std::vector<uint8_t> bytes = sampleRecord(size);
        ASSERT_TRUE(NtfsRecord::checkAndFix(bytes.data(), size)) << size;
        EXPECT_EQ(bytes, plain) << size;
    }
}

TEST_F(NtfsRecordTest, RefusesDamagedUpdateSequences)
{
    // Each case damages one thing in a fresh record. Offset 4 holds where the update sequence
    // array starts and offset 6 its entry count. An array of 3 entries at 1020 would end at 1026,
    // past the 1024 bytes, and a count of 4 means 3 strides, or 1536 bytes.
    struct Case {
        char const* what;
        void (*damage)(std::vector<uint8_t>&);
        char const* message;
    };
    Case const cases[] = {
        { "second stride", [](std::vector<uint8_t>& b) { b[1022] ^= 1; }, "update sequence mismatch" },
        { "first stride", [](std::vector<uint8_t>& b) { b[511] ^= 0x80; }, "update sequence mismatch" },
        { "array past the record", [](std::vector<uint8_t>& b) { ByteOrder::writeLe16(&b[4], 1020); },
          "array outside it" },
        { "more strides than the record", [](std::vector<uint8_t>& b) { ByteOrder::writeLe16(&b[6], 4); },
          "array outside it" },
        { "count of 0xFFFF", [](std::vector<uint8_t>& b) { ByteOrder::writeLe16(&b[6], 0xFFFF); }, "array outside it" },
        { "no FILE", [](std::vector<uint8_t>& b) { b[0] = 'B'; }, "without FILE signature" },
    };
    for (Case const& c : cases) {
        std::vector<uint8_t> bytes = sampleRecord();
        c.damage(bytes);
        // Clearing the log for each case keeps a message left by the previous one from satisfying
        // the search below.
        clearLog();
        EXPECT_FALSE(NtfsRecord::checkAndFix(bytes.data(), 1024)) << c.what;
        // Runs on the same buffer after checkAndFix has refused it, so a failed check must not
        // leave a record that parse would accept.
        EXPECT_FALSE(NtfsRecord::parse(bytes.data(), 1024)) << c.what;
        EXPECT_NE(logText().find(c.message), std::string::npos) << c.what << ": " << logText();
    }
    // Without an update sequence nothing is checked.
    std::vector<uint8_t> bytes = sampleRecord();
    // With a count of 0 even the changed stride end passes. The attribute tests below use this to
    // parse records that are already fixed.
    ByteOrder::writeLe16(&bytes[6], 0);
    bytes[1022] ^= 1;
    EXPECT_TRUE(NtfsRecord::checkAndFix(bytes.data(), 1024));
}

TEST_F(NtfsRecordTest, ParsesAttributesInOrderAndFindsThemByTypeAndName)
{
    std::vector<uint8_t> bytes = sampleRecord();
    Ref<NtfsRecord> record = NtfsRecord::parse(bytes.data(), 1024);
    ASSERT_TRUE(record);
    // The sequence number stays readable after parsing; serialize counts on from it.
    EXPECT_EQ(record->updateSequenceNumber(), 3u);
    ASSERT_EQ(record->attributeCount(), 4u);
    EXPECT_EQ(record->attribute(0)->type(), 0x30u);
    EXPECT_EQ(std::memcmp(record->header(), "FILE", 4), 0);

    // A null name asks for the attribute without a name, so the value must be "abc" and not the
    // one from "$Bad", which has the same type.
    Ref<NtfsAttribute> unnamed = record->findAttribute(0x80, nullptr);
    ASSERT_TRUE(unnamed);
    EXPECT_TRUE(unnamed->isResident());
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(unnamed->value()), unnamed->valueLength()), "abc");
    Ref<NtfsAttribute> bad = record->findAttribute(0x80, "$Bad");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->valueLength(), 1u);
    // Names match by case and by whole length: neither "$BAD" nor the prefix "$Ba" finds "$Bad".
    EXPECT_FALSE(record->findAttribute(0x80, "$BAD"));
    EXPECT_FALSE(record->findAttribute(0x80, "$Ba"));
    EXPECT_FALSE(record->findAttribute(0x60, nullptr));
    Ref<NtfsAttribute> alternate = record->findAttribute(0x80, "alt");
    ASSERT_TRUE(alternate);
    EXPECT_FALSE(alternate->isResident());
    EXPECT_EQ(alternate->dataSize(), 1000u);
    EXPECT_EQ(alternate->nameUnit(0), 'a');
}

TEST_F(NtfsRecordTest, RefusesAttributesOutsideTheBytesInUse)
{
    // Offsets of the sample's first two attributes: the file name, then data.
    std::vector<uint8_t> const sample = sampleRecord();
    uint32_t const first = sample[0x14];
    // An attribute's length is at its offset 4, so adding it gives the next attribute. Both values
    // are read as single bytes, which is enough only while they stay below 256.
    uint32_t const second = first + sample[first + 4];
    struct Case {
        char const* what;
        uint32_t at;
        uint32_t value;
        int bytes; // 1, 2 or 4
    };
    // Offsets from the record start are 0x14 for the first attribute and 0x18 for the bytes in
    // use. Within an attribute, 4 is its length, 8 the non-resident flag, 10 the name offset, 0x10
    // the value length and 0x14 the value offset. Setting the flag on the small resident attribute
    // makes parse expect a longer header than it has room for.
    Case const cases[] = {
        { "attribute length 0", second + 4, 0, 4 },
        { "attribute length below a header", second + 4, 8, 4 },
        { "attribute past the bytes in use", second + 4, 0x300, 4 },
        { "bytes in use beyond the record", 0x18, 1025, 4 },
        { "bytes in use ending inside an attribute", 0x18, second + 8, 4 },
        { "first attribute past the bytes in use", 0x14, 0x3F0, 2 },
        { "first attribute at the end", 0x14, 0xFFFF, 2 },
        { "name past the attribute", second + 10, 0x7F0, 2 },
        { "value past the attribute", second + 0x10, 0x100, 4 },
        { "value offset past the attribute", second + 0x14, 0x3F0, 2 },
        { "non-resident with a short header", second + 8, 1, 1 },
    };
    for (Case const& c : cases) {
        std::vector<uint8_t> bytes = sampleRecord();
        ASSERT_TRUE(NtfsRecord::checkAndFix(bytes.data(), 1024));
        if (c.bytes == 1)
            bytes[c.at] = uint8_t(c.value);
        else if (c.bytes == 2)
            ByteOrder::writeLe16(&bytes[c.at], uint16_t(c.value));
        else
            ByteOrder::writeLe32(&bytes[c.at], c.value);
        // After the fix the stride ends hold data again, not the sequence number. Parsing with the
        // count still set would fail on that mismatch, and the case would pass without reaching
        // the attribute checks.
        ByteOrder::writeLe16(&bytes[6], 0); // already fixed
        EXPECT_FALSE(NtfsRecord::parse(bytes.data(), 1024)) << c.what;
    }

    // A record whose attributes run to its end without the end marker.
    std::vector<uint8_t> bytes = sampleRecord();
    ASSERT_TRUE(NtfsRecord::checkAndFix(bytes.data(), 1024));
    ByteOrder::writeLe16(&bytes[6], 0);
    uint32_t const inUse = bytes[0x18] | bytes[0x19] << 8;
    // Taking 8 off the bytes in use puts the end marker outside them while the attributes still
    // fit, so the walk ends without meeting it.
    ByteOrder::writeLe32(&bytes[0x18], inUse - 8);
    clearLog();
    EXPECT_FALSE(NtfsRecord::parse(bytes.data(), 1024));
    EXPECT_NE(logText().find("without end of attributes"), std::string::npos);
}

// One encoded run list and what it should decode to; the runs are compared only when the list is
// valid.
struct RunCase {
    char const* what;
    std::vector<uint8_t> pairs;
    bool valid;
    std::vector<ntfstest::Run> runs;
};

// In a pair's first byte the low half is the size of the length field and the high half that of
// the offset field. Offsets are signed and relative to the previous run: 0x11 0x02 0xF0 after
// cluster 0x100 means 2 clusters at 0x100 - 16 = 0xF0. A pair without an offset is sparse and
// leaves the base alone, so in "sparse between" the last run starts at 0x10 + 2 = 0x12.
TEST_F(NtfsRecordTest, DecodesRunListsAndRefusesDamagedOnes)
{
    std::vector<RunCase> const cases = {
        { "one run", { 0x11, 0x05, 0x20, 0x00 }, true, { { 0x20, 5, false } } },
        { "backwards second run",
          { 0x21, 0x04, 0x00, 0x01, 0x11, 0x02, 0xF0, 0x00 },
          true,
          { { 0x100, 4, false }, { 0xF0, 2, false } } },
        { "sparse between",
          { 0x11, 0x02, 0x10, 0x01, 0x03, 0x11, 0x01, 0x02, 0x00 },
          true,
          { { 0x10, 2, false }, { 0, 3, true }, { 0x12, 1, false } } },
        { "length with a set top bit", { 0x12, 0xFF, 0x00, 0x01, 0x00 }, true, { { 1, 0xFF, false } } },
        { "nothing", { 0x00 }, true, {} },
        { "no length field", { 0x10, 0x05, 0x00 }, false, {} },
        { "length 0", { 0x11, 0x00, 0x05, 0x00 }, false, {} },
        { "length of 9 bytes", { 0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x00 }, false, {} },
        { "offset of 9 bytes", { 0x91, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00 }, false, {} },
        { "before cluster 0", { 0x11, 0x01, 0x05, 0x11, 0x01, 0xF0, 0x00 }, false, {} },
        { "at the cluster limit", { 0x21, 0x01, 0x00, 0x04, 0x00 }, false, {} },
        { "across the cluster limit", { 0x21, 0x02, 0xFF, 0x03, 0x00 }, false, {} },
        { "8-byte length beyond the limit",
          { 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x00 },
          false,
          {} },
        { "8-byte offsets wrapping around",
          { 0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00 },
          false,
          {} },
        { "no end mark", { 0x11, 0x01, 0x05 }, false, {} },
        { "pair past the end", { 0x11, 0x01 }, false, {} },
    };
    for (RunCase const& c : cases) {
        Ref<NtfsRunList> runs = NtfsRunList::create();
        // 0x400 is the cluster limit, and a run may end at it but not pass it: 2 clusters at 0x3FF
        // would end at 0x401. The 8-byte cases check that huge values are refused and do not
        // overflow into range.
        bool const valid = NtfsAttribute::decodeRuns(c.pairs.data(), uint32_t(c.pairs.size()), 0x400, *runs);
        EXPECT_EQ(valid, c.valid) << c.what;
        if (!valid || !c.valid)
            continue;
        // Encoding the runs again gives the same pairs: every field in its fewest
        // bytes; and a buffer one byte short takes none.
        std::vector<uint8_t> encoded(c.pairs.size() + 4, 0xEE);
        // A length of 0xFF has to come back as two bytes, 0xFF 0x00, because one byte with its top
        // bit set would read as negative. The 4 spare bytes let an encoding that is too long show
        // up in the returned size.
        EXPECT_EQ(NtfsAttribute::encodeRuns(*runs, encoded.data(), uint32_t(encoded.size())), c.pairs.size()) << c.what;
        encoded.resize(c.pairs.size());
        EXPECT_EQ(encoded, c.pairs) << c.what;
        EXPECT_EQ(NtfsAttribute::encodeRuns(*runs, encoded.data(), uint32_t(c.pairs.size() - 1)), 0u) << c.what;
        // Asserted so that the loop never indexes past the expected runs.
        ASSERT_EQ(runs->count(), c.runs.size()) << c.what;
        for (uint32_t i = 0; i < runs->count(); ++i) {
            EXPECT_EQ(runs->get(i).lcn, c.runs[i].lcn) << c.what << " run " << i;
            EXPECT_EQ(runs->get(i).length, c.runs[i].length) << c.what << " run " << i;
            EXPECT_EQ(runs->get(i).sparse, c.runs[i].sparse) << c.what << " run " << i;
        }
    }
    // The encoder of the test volumes and the decoder agree.
    std::vector<ntfstest::Run> const runs = {
        { 0x3FF, 1, false }, { 0, 0x10000, true }, { 0, 0x300, false }, { 0x200, 7, false }
    };
    // The runs sit on the limits: the volume's last cluster, a sparse run longer than the volume,
    // which passes because it occupies no clusters, and a step back by 0x3FF to cluster 0. The
    // last run is then relative to 0, not to the sparse run.
    std::vector<uint8_t> const pairs = ntfstest::encodeRuns(runs);
    Ref<NtfsRunList> decoded = NtfsRunList::create();
    ASSERT_TRUE(NtfsAttribute::decodeRuns(pairs.data(), uint32_t(pairs.size()), 0x400, *decoded));
    ASSERT_EQ(decoded->count(), 4u);
    EXPECT_EQ(decoded->get(2).lcn, 0u);
    EXPECT_EQ(decoded->get(3).lcn, 0x200u);
}

TEST_F(NtfsRecordTest, SerializesWithTheNextSequenceNumberAndRebuiltRuns)
{
    std::vector<uint8_t> bytes = sampleRecord();
    Ref<NtfsRecord> record = NtfsRecord::parse(bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(record);
    uint16_t const sequence = record->updateSequenceNumber();
    Ref<NtfsAttribute> alternate = record->findAttribute(0x80, "alt");
    Ref<NtfsRunList> runs = NtfsRunList::create();
    ASSERT_TRUE(runs->ins(0, NtfsRun { 0x200, 3, false }) && runs->ins(1, NtfsRun { 0, 0x1000, true }));
    // The arguments after the runs are data size, initialized size and cluster size. The other
    // sizes come from the runs: 3 + 0x1000 = 0x1003 clusters, so the highest virtual cluster is
    // 0x1002 and 0x1003 * 512 bytes are allocated. The sparse run counts in both.
    Ref<NtfsAttribute> rebuilt = alternate->rebuilt(*runs, 5000, 4000, 512);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->length() % 8, 0u);
    ASSERT_TRUE(record->replaceAttribute(alternate, rebuilt));
    // The old attribute has left the record, so replacing it a second time finds nothing to
    // replace.
    EXPECT_FALSE(record->replaceAttribute(alternate, rebuilt));

    std::vector<uint8_t> out(1024);
    ASSERT_TRUE(record->serialize(out.data(), uint32_t(out.size())));
    EXPECT_EQ(record->updateSequenceNumber(), uint16_t(sequence + 1));
    // The strides end in the new number.
    for (uint32_t end : { 510u, 1022u })
        EXPECT_EQ(ByteOrder::readLe16(&out[end]), sequence + 1);
    Ref<NtfsRecord> again = NtfsRecord::parse(out.data(), uint32_t(out.size()));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->attributeCount(), 4u);
    Ref<NtfsAttribute> read = again->findAttribute(0x80, "alt");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->dataSize(), 5000u);
    EXPECT_EQ(read->initializedSize(), 4000u);
    EXPECT_EQ(ByteOrder::readLe64(read->bytes() + 0x18), 0x1002u); // highest virtual cluster
    EXPECT_EQ(ByteOrder::readLe64(read->bytes() + 0x28), 0x1003u * 512); // allocated size
    Ref<NtfsRunList> decoded = read->runs(0x10000);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->count(), 2u);
    EXPECT_EQ(decoded->get(0).lcn, 0x200u);
    EXPECT_TRUE(decoded->get(1).sparse);
    // The neighbour of the replaced attribute keeps its value, and an empty name finds the unnamed
    // attribute just as null does.
    EXPECT_EQ(again->findAttribute(0x80, "")->valueLength(), 3u);

    // A size short of the strides the update sequence covers fails, and so do
    // attributes that no longer fit.
    std::vector<uint8_t> small(512);
    EXPECT_FALSE(record->serialize(small.data(), uint32_t(small.size())));
    std::vector<uint8_t> const large = ntfstest::residentAttribute(0x80, "", std::vector<uint8_t>(900, 'x'));
    Ref<NtfsAttribute> big = NtfsAttribute::create(large.data(), uint32_t(large.size()));
    // replaceAttribute accepts the 900-byte value although the record can no longer hold
    // everything; only serialize refuses it.
    ASSERT_TRUE(big && record->replaceAttribute(record->findAttribute(0x80, ""), big));
    EXPECT_FALSE(record->serialize(out.data(), uint32_t(out.size())));
}

TEST_F(NtfsRecordTest, StreamsReadAndWriteTheValue)
{
    ntfstest::VolumeSpec spec;
    // Two sectors make a cluster of 1024 bytes, so cluster n covers device blocks 2n and 2n + 1.
    spec.sectorsPerCluster = 2;
    ntfstest::Volume volume = ntfstest::buildVolume(spec);
    for (uint32_t i = 0; i < 1024; ++i) {
        // The two clusters get patterns 7 apart, so a byte read back tells which cluster it came
        // from.
        volume.image[100 * 1024 + i] = uint8_t(i);
        volume.image[50 * 1024 + i] = uint8_t(i + 7);
    }
    Ref<MemoryBlockDev> device = volume.device();
    Ref<NtfsBootInfo> boot = NtfsBootInfo::create(device);
    ASSERT_TRUE(boot);

    // Clusters 100, then 50, then a sparse run, as 3000 bytes.
    std::vector<uint8_t> record = ntfstest::recordBytes(
        1024, 30,
        { ntfstest::residentAttribute(0x80, "", { 1, 2, 3, 4, 5 }),
          ntfstest::nonResidentAttribute(0x80, "runs",
                                         ntfstest::encodeRuns({ { 100, 1, false }, { 50, 1, false }, { 0, 2, true } }),
                                         4096, 3000) });
    Ref<NtfsRecord> parsed = NtfsRecord::parse(record.data(), 1024);
    ASSERT_TRUE(parsed);

    Ref<NtfsStream> resident = parsed->findAttribute(0x80, nullptr)->openStream(boot);
    ASSERT_TRUE(resident);
    EXPECT_EQ(resident->size(), 5u);
    uint8_t bytes[4096];
    EXPECT_EQ(resident->seek(3), 3u);
    // From position 3 only 2 of the 5 bytes are left, so a request for 10 is cut short. Seeking
    // past the end stops at the size in the same way.
    EXPECT_EQ(resident->read(bytes, 10), 2u);
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(resident->seek(99), 5u);
    resident->seek(1);
    uint8_t const patch[6] = { 9, 9, 9, 9, 9, 9 };
    // A write cannot grow a resident value: from position 1 it stores 4 of the 6 bytes. They land
    // in the parsed record's own attribute, which the next line reads.
    EXPECT_EQ(resident->write(patch, 6), 4u);
    EXPECT_EQ(parsed->findAttribute(0x80, nullptr)->value()[4], 9);

    Ref<NtfsStream> runs = parsed->findAttribute(0x80, "runs")->openStream(boot);
    ASSERT_TRUE(runs);
    EXPECT_EQ(runs->size(), 3000u);
    EXPECT_EQ(runs->seek(1000), 1000u);
    // 24 bytes come from the end of cluster 100 and 24 from the start of cluster 50, although the
    // second run lies earlier on the device.
    EXPECT_EQ(runs->read(bytes, 48), 48u);
    EXPECT_EQ(bytes[0], uint8_t(1000));
    EXPECT_EQ(bytes[24], uint8_t(1024 + 7)); // across into cluster 50
    // The sparse run ends a transfer.
    runs->seek(0);
    // The two mapped clusters give 2048 bytes; the remaining 952 of the 3000 lie in the sparse run
    // and are not delivered as zeros.
    EXPECT_EQ(runs->read(bytes, 4096), 2048u);
    // Backwards again, and a write that goes through to the device.
    runs->seek(1030);
    EXPECT_EQ(runs->write(patch, 2), 2u);
    // Stream position 1030 is byte 6 of the second run, cluster 50, whose first block is 100.
    EXPECT_EQ(device->block(100)[6], 9);
    EXPECT_EQ(runs->seek(5000), 3000u);
    EXPECT_EQ(runs->read(bytes, 1), 0u);
    // An unreadable cluster ends a transfer with the bytes moved before it.
    device->failReadOf(100);
    // Blocks 100 and 101 are the two halves of cluster 50, so the read from 1000 gets the 24 bytes
    // left in cluster 100 and stops there.
    device->failReadOf(101);
    runs->seek(1000);
    EXPECT_EQ(runs->read(bytes, 100), 24u);
}

}
