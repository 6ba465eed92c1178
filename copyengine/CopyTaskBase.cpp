#include "copyengine/CopyTaskBase.h"

CopyTaskBase::CopyTaskBase(Ref<BlockDev> const& source, Ref<BlockDev> const& target, bool verify)
    : m_source(source)
    , m_target(target)
    , m_verify(verify)
{
}

CopyTaskBase::~CopyTaskBase() = default;

// One set of counts: every face forwards to the Object of the CopyTask face.
KORVANE_REFCOUNT_FORWARD(CopyTaskBase, CopyTask);

void CopyTaskBase::setThrottle(uint32_t sleepMs, uint32_t everyChunks)
{
    m_throttleSleepMs.store(sleepMs);
    m_throttleEvery.store(everyChunks);
}

uint32_t CopyTaskBase::getTimeSpent()
{
    return 0;
}

uint32_t CopyTaskBase::getTotalBlocks()
{
    return m_total.load();
}

uint32_t CopyTaskBase::getBlocksDone()
{
    return m_blocksDone.load();
}

uint32_t CopyTaskBase::getReadErrors()
{
    return m_readErrors.load();
}

uint32_t CopyTaskBase::getWriteErrors(uint32_t target)
{
    return target == 0 ? m_writeErrors.load() : 0;
}

uint32_t CopyTaskBase::getTotalWriteErrors()
{
    return m_writeErrors.load();
}

uint32_t CopyTaskBase::getVerifyErrors(uint32_t target)
{
    return target == 0 ? m_verifyErrors.load() : 0;
}

uint32_t CopyTaskBase::getTotalVerifyErrors()
{
    return m_verifyErrors.load();
}

uint32_t CopyTaskBase::getVerifyReadErrors(uint32_t target)
{
    return target == 0 ? m_verifyReadErrors.load() : 0;
}

uint32_t CopyTaskBase::getTotalVerifyReadErrors()
{
    return m_verifyReadErrors.load();
}

void CopyTaskBase::wake()
{
}

bool CopyTaskBase::getVerify()
{
    return m_verify.load();
}

void CopyTaskBase::setVerify(bool)
{
}

uint32_t CopyTaskBase::getBufferBytes()
{
    return m_bufferBytes.load();
}

uint32_t CopyTaskBase::getBufferBlocks()
{
    uint32_t const blockSize = m_source ? m_source->blockSize() : 0;
    return blockSize ? m_bufferBytes.load() / blockSize : 0;
}

uint32_t CopyTaskBase::getErrorCode()
{
    uint32_t const refusal = m_refusal.load();
    if (refusal != 0)
        return refusal;
    return m_blocksNotCopied.load() != 0 ? CopyError::TargetTooSmall : 0;
}

uint32_t CopyTaskBase::getBlocksNotCopied()
{
    return m_blocksNotCopied.load();
}

bool CopyTaskBase::isTargetTouched()
{
    return m_targetTouched.load();
}

void CopyTaskBase::reportNotCopied(uint32_t blocks)
{
    m_blocksNotCopied.store(blocks);
}

void CopyTaskBase::refuse(uint32_t code)
{
    m_refusal.store(code);
}
