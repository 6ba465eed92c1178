#pragma once

// A chip layer's entry table, built in the table's slot order from the
// layer's own entry routines.

#include "drivers/scsi/chiplayer/AdapterEntries.h"

namespace ChipLayer {

// The table of a layer whose struct R names its routines by the slots they
// fill (`unsupported` fills every slot past readSettings) and whose request
// entries E queue, answer idle and validate targets. A slot of type
// UnusedEntry holds its routine through `unused`.
template <class R, class E> ChipEntryTable entryTableOf(uint32_t version)
{
    return {
        version,
        R::nextSupportedId,
        R::createInitBlock,
        R::getConfig,
        R::setConfig,
        R::adapterBlockSize,
        R::createAdapterBlock,
        R::setOsmCallbacks,
        R::memoryNeeded,
        R::setMemory,
        R::verifyAdapter,
        R::initAdapter,
        R::targetBlockSize,
        R::checkTarget,
        R::createTargetBlock,
        R::closeAdapter,
        R::enableIrq,
        R::pollInterrupt,
        R::irqPending,
        R::handleIrq,
        E::queueIob,
        unused(E::queryIdle),
        E::validateTarget,
        unused(R::removeTarget),
        unused(R::saveRegisters),
        unused(R::restoreRegisters),
        R::getAdapterProfile,
        unused(R::getAdapterProfileMask),
        unused(R::setAdapterProfile),
        unused(R::getTargetProfile),
        unused(R::getTargetProfileMask),
        unused(R::setTargetProfile),
        unused(R::settingsSize),
        unused(R::readSettingsRaw),
        unused(R::writeSettings),
        unused(R::readSettings),
        { R::unsupported, R::unsupported, R::unsupported, R::unsupported, R::unsupported, R::unsupported },
    };
}

// The layer's one exported function: its table, tableBytes long, into the
// module's buffer.
template <class R, class E>
void fillEntryTable(ChipEntryTable* buffer, uint32_t bytes, uint32_t version, uint32_t tableBytes)
{
    copyEntryTable(buffer, bytes, entryTableOf<R, E>(version), tableBytes);
}

}
