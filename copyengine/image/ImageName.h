#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

// The name of an image as it may be stored: letters, digits, bytes 0x80-0xFF and
// ".$%-_@~`!(){}^#&" stay, every other character becomes '_', and a name whose
// part before its first '.' is a device name of the host (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, in any case) gets '_' for its first character. The
// result has the same length; empty when memory is short.
COPYENGINE_API Ref<String> sanitizeImageName(Ref<String> name);

// Whether a name can stand for an image directory below the images directory
// without leaving it: not empty, no separator, no drive colon, no control character.
COPYENGINE_API bool isStorableImageName(Ref<String> const& name);

// Whether a stream name read from an image's header names a file inside the image's
// own directory: storable, and neither "." nor "..".
COPYENGINE_API bool isStorableStreamName(Ref<String> const& name);
