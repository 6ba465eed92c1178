#include "drivers/scsi/u160/U160IrqHandlers.h"

namespace U160 {

void handleMessageOutRequest(Hw*, Req*)
{
}
void handleRestorePointers(Hw*, Req*)
{
}
void sendPendingMessage(Hw*, Req*)
{
}
void handleDataResidual(Hw*, Req*)
{
}
void handleUnexpectedMessageIn(Hw*, Req*)
{
}
void handleStatusPhase(Hw*, Req*)
{
}
void handleExtendedMessage(Hw*, Req*)
{
}
void handleNoRequest(Hw*, Req*)
{
}
void handleSeqBreak(Hw*, Req*)
{
}
void handleSelectionTimeout(Hw*, Req*)
{
}
void handleUnexpectedBusFree(Hw*, Req*)
{
}
void handleParityError(Hw*, Req*)
{
}
void handleBusReset(Hw*)
{
}
void resetAfterBusEvent(Hw*)
{
}
void recoverBusPhase(Hw*, uint8_t)
{
}
void performBusReset(Hw*, Req*)
{
}
void finishFromChip(Hw*, Req*)
{
}
void deliverCompleted(Hw*)
{
}

}
