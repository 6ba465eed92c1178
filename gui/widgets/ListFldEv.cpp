/*
 * Supplies ListFldEv's type object through one static pointer handed to classType.
 */
#include "gui/widgets/ListFldEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> ListFldEv::evType()
{
    return Ref<EvType>(classType(&s_type, "ListFldEv"));
}
