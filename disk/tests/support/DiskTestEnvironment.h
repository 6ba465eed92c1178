#pragma once

// What every disk-model test runs on: the fake kernel (with System information 40
// answering whether the program runs hosted), a text catalogue whose text n reads
// "T<n>", and the test devices that BlockDev::create finds by name.

#include "disk/tests/support/FakeBlockDev.h"

#include <gtest/gtest.h>
#include <string>

class DiskTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void setHosted(bool hosted);
    static std::string text(Ref<String> const& text);
};

// The text of a String ("<empty>" for an empty Ref).
std::string toStd(Ref<String> const& text);
Ref<String> str(char const* text);
