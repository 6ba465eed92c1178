#include "copyengine/SettingsErrorHandler.h"

SettingsErrorHandler::~SettingsErrorHandler() = default;
