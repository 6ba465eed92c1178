#include "copyengine/FsVolumeBase.h"

FsVolumeBase::~FsVolumeBase() = default;
