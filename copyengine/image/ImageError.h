#pragma once

#include "copyengine/CopyTask.h"

#include <cstdint>

// Why an image function refused, or what stopped a target of an image task.
namespace ImageError {
constexpr uint32_t NoSpace = 0x80001001; // a target's free space is below what the image needs
constexpr uint32_t Exists = 0x80001002; // an image of that name exists already
constexpr uint32_t NotFound = 0x80001003; // the image to restore cannot be opened
constexpr uint32_t Storage = 0x80001004; // no transfer memory, or an image file cannot be made or written
constexpr uint32_t Damaged = 0x80001005; // the image to restore is cut short or damaged
// The image to restore is damaged or unfinished: the restore refused it before
// writing anything.
constexpr uint32_t Refused = 0x80001006;
// The images folder (or the image's own folder in it) cannot be made on a target.
constexpr uint32_t NoFolder = 0x80001007;
// A file system of the image to restore is larger than a target's room for it:
// the restore refused it before writing anything.
constexpr uint32_t TooLarge = CopyError::FileSystemTooLarge;
// Not fatal: a write to a stream failed and the task waits for resume or cancel.
constexpr uint32_t WriteWaits = 0x1000;
}
