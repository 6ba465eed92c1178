// Other images call the image code's interfaces by slot: each operation stands in
// the slot its number gives it, the destructor before the first; operations of our
// own come after the last numbered one. The filter streams are byte streams first:
// their tables count the destructor as slot 1 and hold the stream's one operation
// (InStrm::read, OutStrm::write) in slot 2, before their own.
#include "copyengine/image/BackupSettings.h"
#include "copyengine/image/BlockSink.h"
#include "copyengine/image/ImageAccessor.h"
#include "copyengine/image/ImageReader.h"
#include "copyengine/image/ImageStore.h"
#include "copyengine/image/ImageWriter.h"
#include "copyengine/image/InFilterBase.h"
#include "copyengine/image/OutFilterBase.h"
#include "copyengine/image/RestoreSettings.h"
#include "copyengine/image/Storable.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

namespace {

std::vector<std::string> misplacedOnObject(std::vector<TestKit::Slot> const& table)
{
    return TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table);
}

// A byte stream first: the destructor in slot 1, the stream's operation in slot 2.
std::vector<std::string> misplacedInFilterStream(std::vector<TestKit::Slot> const& table)
{
    return TestKit::misplacedSlots(TestKit::SlotNumbering { 1, TestKit::destructorEntry<Object>(), 1 }, table);
}

}

TEST(ImageSlots, BackupSettingsOperationsStandInTheirNumberedSlots)
{
    EXPECT_EQ(misplacedOnObject({
                  slot(1, "setName", &BackupSettings::setName),
                  slot(2, "getName", &BackupSettings::getName),
                  slot(3, "setComment", &BackupSettings::setComment),
                  slot(4, "getComment", &BackupSettings::getComment),
                  slot(5, "setVerify", &BackupSettings::setVerify),
                  slot(6, "getVerify", &BackupSettings::getVerify),
                  slot(7, "setBufferBytes", &BackupSettings::setBufferBytes),
                  slot(8, "getBufferBytes", &BackupSettings::getBufferBytes),
                  slot(9, "setPlainImage", &BackupSettings::setPlainImage),
                  slot(10, "getPlainImage", &BackupSettings::getPlainImage),
                  slot(11, "setCompression", &BackupSettings::setCompression),
                  slot(12, "getCompression", &BackupSettings::getCompression),
                  slot(13, "setDeferErrors", &BackupSettings::setDeferErrors),
                  slot(14, "getDeferErrors", &BackupSettings::getDeferErrors),
                  slot(15, "setOverlapIo", &BackupSettings::setOverlapIo),
                  slot(16, "getOverlapIo", &BackupSettings::getOverlapIo),
                  slot(17, "setUsedOnly", &BackupSettings::setUsedOnly),
                  slot(18, "getUsedOnly", &BackupSettings::getUsedOnly),
              }),
              std::vector<std::string>());
}

TEST(ImageSlots, RestoreSettingsOperationsStandInTheirNumberedSlots)
{
    EXPECT_EQ(misplacedOnObject({
                  slot(1, "setName", &RestoreSettings::setName),
                  slot(2, "getName", &RestoreSettings::getName),
                  slot(3, "setComment", &RestoreSettings::setComment),
                  slot(4, "getComment", &RestoreSettings::getComment),
                  slot(5, "setVerify", &RestoreSettings::setVerify),
                  slot(6, "getVerify", &RestoreSettings::getVerify),
                  slot(7, "setBufferBytes", &RestoreSettings::setBufferBytes),
                  slot(8, "getBufferBytes", &RestoreSettings::getBufferBytes),
                  slot(9, "setOverlapIo", &RestoreSettings::setOverlapIo),
                  slot(10, "getOverlapIo", &RestoreSettings::getOverlapIo),
                  slot(11, "setResize", &RestoreSettings::setResize),
                  slot(12, "getResize", &RestoreSettings::getResize),
              }),
              std::vector<std::string>());
}

TEST(ImageSlots, StorableAndBlockSinkOperationsStandInTheirNumberedSlots)
{
    EXPECT_EQ(misplacedOnObject({ slot(1, "store", &Storable::store), slot(2, "load", &Storable::load) }),
              std::vector<std::string>());
    EXPECT_EQ(misplacedOnObject({ slot(1, "put", &BlockSink::put), slot(2, "blockSize", &BlockSink::blockSize) }),
              std::vector<std::string>());
}

TEST(ImageSlots, ImageStoreOperationsStandInTheirNumberedSlots)
{
    EXPECT_EQ(misplacedOnObject({
                  slot(1, "openFile", &ImageStore::openFile),
                  slot(2, "createFile", &ImageStore::createFile),
                  slot(3, "joinPath", &ImageStore::joinPath),
                  slot(4, "exists", &ImageStore::exists),
                  slot(5, "getFreeBlocks", &ImageStore::getFreeBlocks),
                  slot(6, "setAttribute", &ImageStore::setAttribute),
                  // Ours.
                  slot(7, "largestTransfer", &ImageStore::largestTransfer),
              }),
              std::vector<std::string>());
}

TEST(ImageSlots, ImageAccessorReaderAndWriterOperationsStandInTheirNumberedSlots)
{
    EXPECT_EQ(misplacedOnObject({
                  slot(1, "openImage", &ImageAccessor::openImage),
                  slot(2, "createImage", &ImageAccessor::createImage),
              }),
              std::vector<std::string>());
    EXPECT_EQ(misplacedOnObject({
                  slot(1, "openStream", &ImageReader::openStream),
                  slot(2, "getImageDirectory", &ImageReader::getImageDirectory),
                  slot(3, "getDescriptor", &ImageReader::getDescriptor),
              }),
              std::vector<std::string>());
    EXPECT_EQ(misplacedOnObject({
                  slot(1, "addStream", &ImageWriter::addStream),
                  slot(2, "getFreeBlocks", &ImageWriter::getFreeBlocks),
                  slot(3, "addStreamDescriptor", &ImageWriter::addStreamDescriptor),
                  slot(4, "getImageDirectory", &ImageWriter::getImageDirectory),
              }),
              std::vector<std::string>());
}

TEST(ImageSlots, FilterStreamsHoldTheStreamOperationBeforeTheirOwn)
{
    EXPECT_EQ(misplacedInFilterStream({
                  slot(2, "read", &InFilterBase::read),
                  slot(3, "doGetData", &InFilterBase::doGetData),
                  slot(4, "doConsume", &InFilterBase::doConsume),
                  slot(5, "plainRead", &InFilterBase::plainRead),
              }),
              std::vector<std::string>());
    EXPECT_EQ(misplacedInFilterStream({
                  slot(2, "write", &OutFilterBase::write),
                  slot(3, "doGetBuffer", &OutFilterBase::doGetBuffer),
                  slot(4, "doCommit", &OutFilterBase::doCommit),
                  slot(5, "plainWrite", &OutFilterBase::plainWrite),
                  slot(6, "doEof", &OutFilterBase::doEof),
                  slot(7, "getBuffer", &OutFilterBase::getBuffer),
                  slot(8, "commit", &OutFilterBase::commit),
                  slot(9, "eof", &OutFilterBase::eof),
              }),
              std::vector<std::string>());
}
