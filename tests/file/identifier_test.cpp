/*
 * Checks how identifiers share their storage. Copy construction, Clone and assignment all hand out
 * the same name and byte pointers, which must stay valid until the last holder is gone, whichever
 * thread drops it. Empty identifiers use one common block instead, which is never freed.
 */
#include "file/identifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(TheIdentifierTest, EmptyIdentifiersShareOneStaticBlock) {
    const the_identifier a(nullptr, nullptr, 0);
    // With size 0 the byte pointer is disregarded, and the equal Name pointers below show that no
    // separate block was made.
    const the_identifier b(u"", "ignored", 0);
    EXPECT_EQ(std::u16string(a.Name()), u"");
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Name(), b.Name());
    {
        std::unique_ptr<the_identifier> clone(a.Clone());
    }  // destroying copies never frees the static block
    EXPECT_EQ(std::u16string(a.Name()), u"");
}

TEST(TheIdentifierTest, CopiesShareNameAndBytes) {
    const char bytes[] = {'a', '\0', 'z'};
    auto original = std::make_unique<the_identifier>(u"name", bytes, 3);
    EXPECT_EQ(std::u16string(original->Name()), u"name");
    ASSERT_NE(original->Data(), nullptr);
    EXPECT_EQ(std::string(original->Data(), 3), std::string(bytes, 3));

    const the_identifier copy(*original);
    std::unique_ptr<file_identifier> clone(original->Clone());
    EXPECT_EQ(copy.Name(), original->Name());
    EXPECT_EQ(copy.Data(), original->Data());
    // The copy and the clone must keep the block alive after its first owner is destroyed.
    original.reset();
    EXPECT_EQ(std::u16string(copy.Name()), u"name");
    EXPECT_EQ(std::string(copy.Data(), 3), std::string(bytes, 3));

    the_identifier assigned(u"other", nullptr, 0);
    assigned = copy;
    EXPECT_EQ(assigned.Data(), copy.Data());
    EXPECT_EQ(assigned.Data()[2], 'z');
}

TEST(TheIdentifierTest, CopiesLiveOnManyThreads) {
    // Size 5 includes the terminating zero, so the bytes can be read as a C string at the end.
    const the_identifier shared(u"item", "item", 5);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 2000; ++i) {
                std::unique_ptr<file_identifier> clone(shared.Clone());
                const the_identifier copy(shared);
                EXPECT_EQ(copy.Data(), shared.Data());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::string(shared.Data()), "item");
}

}  // namespace
