#pragma once

// An open add-on file: _File reads one file of the add-on packet, File is the
// handle-visible object that holds it.

#include "hostkernel/base/KernelObject.h"

namespace HostKernel {

class _File : public _Obj {
public:
    explicit _File(uint32_t addonIndex)
        : _Obj(kindFileObject)
        , index(addonIndex)
    {
    }

    // Copies up to count bytes from the position and moves it on; answers the count.
    virtual uint32_t read(uint8_t* buffer, uint32_t count);
    virtual uint32_t currentPosition() const { return position; }
    // Moves to min(newPosition, size); answers the new position.
    virtual uint32_t seek(uint32_t newPosition);
    virtual uint32_t size() const;

    uint32_t const index;

private:
    uint32_t position = 0;
};

class File : public _Ref {
public:
    File(_Proc* owner, _File* opened)
        : _Ref(kindFile, owner)
        , file(opened)
    {
    }

    _File* const file;

protected:
    ~File() override { delete file; }
};

}
