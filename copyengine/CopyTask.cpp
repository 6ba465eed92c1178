#include "copyengine/CopyTask.h"

CopyTask::~CopyTask() = default;
