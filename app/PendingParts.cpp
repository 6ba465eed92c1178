// Stand-ins for the message boxes until their own sources join the program: boxes
// that show nothing.
#include "app/MessageBoxes.h"

void MessageBoxes::startupNotice(Ref<Frame>)
{
}

void MessageBoxes::productInfo(Ref<Frame>)
{
}
