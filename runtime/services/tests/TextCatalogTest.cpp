#include "runtime/services/TextCatalog.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

TEST(TextCatalog, AnswersTextsWithinItsCountOnly)
{
    FakeKernel::start();
    Ref<TextCatalog> catalogue = TextCatalog::create(300);
    ASSERT_TRUE(catalogue);
    catalogue->setText(299, String::create("last"));
    catalogue->setText(300, String::create("beyond"));
    EXPECT_TRUE(catalogue->text(299)->equals("last"));
    EXPECT_FALSE(catalogue->text(0));
    EXPECT_FALSE(catalogue->text(300));
    EXPECT_FALSE(catalogue->text(0xFFFFFFFF));
}

TEST(TextCatalog, GlobalTextNeedsAGlobalCatalogue)
{
    FakeKernel::start();
    TextCatalog::setGlobal(Ref<TextCatalog>());
    EXPECT_FALSE(TextCatalog::globalText(1));
    Ref<TextCatalog> catalogue = TextCatalog::create(2);
    catalogue->setText(1, String::create("one"));
    TextCatalog::setGlobal(catalogue);
    EXPECT_TRUE(TextCatalog::globalText(1)->equals("one"));
    EXPECT_FALSE(TextCatalog::globalText(2));
    TextCatalog::setGlobal(Ref<TextCatalog>());
}
