#pragma once

#include "copyengine/LogLines.h"
#include "copyengine/image/ImageRecords.h"
#include "runtime/InStrm.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The parts that the loaders of the header file's record lists share; failures
// are logged as errors.
namespace RecordLoad {

enum class Head {
    record, // tag and size read
    end, // the input ended at a record boundary
    broken // the input ended inside the tag or size (logged)
};

inline Head readHead(InStrm& in, uint32_t* tag, uint32_t* size)
{
    switch (ImageRecords::readTagAndSize(in, tag, size)) {
    case ImageRecords::TagRead::end:
        return Head::end;
    case ImageRecords::TagRead::cutTag:
        logFail("Wrong format");
        return Head::broken;
    case ImageRecords::TagRead::cutSize:
        logFail("Couldn't read size!");
        return Head::broken;
    case ImageRecords::TagRead::record:
        break;
    }
    return Head::record;
}

// A string record's data, refused (tooLong logged) unless shorter than
// maxStringBytes.
inline bool loadString(InStrm& in, uint32_t size, Ref<String>* field, char const* tooLong)
{
    if (size >= ImageRecords::maxStringBytes)
        return logFail(tooLong);
    if (!ImageRecords::readString(in, size, field))
        return logFail("Wrong format");
    return true;
}

}
