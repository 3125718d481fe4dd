#include <gmock/gmock.h>

#include "vpn/Common/Utility/SecureString.h"

namespace zp::test {
namespace {

using namespace std::string_literals;
using Secret = SecureString<std::string>;

bool Shows(const void* memory, size_t size, std::string_view text) {
    return std::string_view(static_cast<const char*>(memory), size).find(text) != std::string_view::npos;
}

TEST(SecureString, CopiesStopAtTheFirstNul) {
    const Secret counted("ab\0cd", 5);
    EXPECT_EQ(counted.length(), 5U);
    EXPECT_EQ(Secret(counted).length(), 2U);
    Secret text("ab\0cd"s);
    text += "e\0f"s;
    EXPECT_EQ(static_cast<std::string&>(text), "abe");
    EXPECT_EQ(Secret(static_cast<const char*>(nullptr)).length(), 0U);
}

// A short text lies inside the object, where it can be looked for after its storage was given up.
TEST(SecureString, LeavesNothingBehind) {
    alignas(Secret) char memory[sizeof(Secret)] = {};
    auto* text = new (memory) Secret("........hunter2");
    ASSERT_TRUE(Shows(memory, sizeof memory, "hunter2"));
    *text = Secret("x");
    EXPECT_FALSE(Shows(memory, sizeof memory, "hunter2"));

    *text = Secret("........hunter2");
    text->~Secret();
    EXPECT_FALSE(Shows(memory, sizeof memory, "hunter2"));

    text = new (memory) Secret("........hunter2");
    *text += std::string(100, 'x');
    EXPECT_FALSE(Shows(memory, sizeof memory, "hunter2"));
    text->~Secret();
}

TEST(SecureString, WipesPlainStringsToo) {
    std::wstring plain(100, L'\u20AC');
    const wchar_t* storage = plain.data();
    SecureString<std::wstring>::Reset(plain);
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(std::wstring(storage, 100), std::wstring(100, 0));

    wchar_t source[] = L"key\0z";
    EXPECT_STREQ(SecureString<std::wstring>::GetAndClear(source).c_str(), L"key");
    EXPECT_THAT(source, testing::ElementsAre(0, 0, 0, 0, L'z', 0));
    EXPECT_EQ(Secret::GetAndClear(nullptr).length(), 0U);
}

TEST(SecureString, GrowsWithHeadroomOnceItIsFull) {
    Secret text(std::string(40, 'a'));
    const std::string& held = text;
    const size_t capacity = held.capacity();
    text += std::string(capacity - held.length(), 'b');
    EXPECT_GE(held.capacity(), capacity + 256);

    const char* storage = text.c_str();
    text += std::string(255, 'c');
    EXPECT_EQ(text.c_str(), storage);
}

TEST(SecureString, CanBeAssignedAndAppendedToItself) {
    const std::string original(40, 'a');
    Secret text(original);
    const Secret& same = text;
    text = same;
    text += same;
    EXPECT_EQ(text.c_str(), original + original);
}

}  // namespace
}  // namespace zp::test
