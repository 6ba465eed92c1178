/*
 * Holds the out-of-line destructor of the abstract file system interface.
 */
#include "copyengine/fat/FileSystem.h"

FileSystem::~FileSystem() = default;
