/*
 * Checks the pointer list and the string class of the engine through their public calls. The list
 * tests separate the item count from the allocated length: adding raises both, clearing or
 * shrinking keeps the storage, and releasing drops it. A null item still occupies a counted slot,
 * which searches can find and later additions can fill. The string tests cover null against empty
 * text, the length limits, and the cutting of a path down to its file name.
 */
#include "Kry_List.h"
#include "Kry_String.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only the addresses of these integers matter: they serve as distinct items, and their values are
// not read.
int a, b, c, d;

TEST(KryListTest, GrowsByAQuarterPlus32) {
    Kry_List list;
    struct Step {
        int itemsAdded;
        int realLength;
    };
    // A full list grows from n to n + n/4 + 32 slots in integer arithmetic: 0 gives 32, 32 gives
    // 32 + 8 + 32 = 72, 72 gives 122, and 122 gives 122 + 30 + 32 = 184. The steps sit on both
    // sides of a growth, so growing one item early or late fails.
    const Step steps[] = {{1, 32}, {32, 32}, {33, 72}, {72, 72}, {73, 122}, {123, 184}};
    int added = 0;
    for (const Step& step : steps) {
        while (added < step.itemsAdded)
            EXPECT_EQ(list.AddItem(&a), added++);
        EXPECT_EQ(list.GetRealListLength(), step.realLength)
            << "after " << step.itemsAdded << " items";
    }
    EXPECT_EQ(list.GetItemCount(), 123);
}

TEST(KryListTest, SetItemBeyondTheEndPadsWithNull) {
    Kry_List list;
    list.SetItem(&a, 5);
    EXPECT_EQ(list.GetItemCount(), 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list.GetItem(i), nullptr);
    EXPECT_EQ(list.GetItem(5), &a);
    // A negative index is ignored, so the count stays at the 6 that index 5 produced.
    list.SetItem(&b, -1);
    EXPECT_EQ(list.GetItemCount(), 6);
}

TEST(KryListTest, NullItemsCountAndAreReused) {
    Kry_List list;
    list.AddItem(&a);
    list.AddItem(&b);
    list.AddItem(&c);
    list.SetItem(nullptr, 2);
    list.SetItem(nullptr, 1);
    EXPECT_EQ(list.GetItemCount(), 3);
    // Slots 1 and 2 were nulled in reverse order, yet the lowest is filled first. The third call
    // finds no null and appends at index 3.
    EXPECT_EQ(list.AddItemOrNULL(&d), 1);
    EXPECT_EQ(list.AddItemOrNULL(&d), 2);
    EXPECT_EQ(list.AddItemOrNULL(&d), 3);
}

// The scan steps over several slots at a time; the lowest match must win
// wherever it lies within a step, and slots past the count never match.
TEST(KryListTest, FindsTheLowestMatchingSlot) {
    int values[16];
    for (int count : {1, 3, 4, 5, 8, 9, 13}) {
        SCOPED_TRACE(count);
        Kry_List list;
        for (int i = 0; i < count; ++i)
            list.AddItem(&values[i]);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(list.FindItem(&values[i]), i);
        // The duplicate lands at index count, so the list now holds count + 1 items, and the
        // search must still report slot 0.
        list.AddItem(&values[0]);
        EXPECT_EQ(list.FindItem(&values[0]), 0);
        EXPECT_EQ(list.FindItem(nullptr), -1);
        EXPECT_EQ(list.FindItem(&a), -1);

        int middle = count / 2;
        // With count 5 the nulls are at 4 and 2, and the two additions take 2 and then 4. With
        // count 1 both calls null slot 0, so the second addition finds no gap and is appended
        // behind the duplicate, at index 2.
        list.SetItem(nullptr, count - 1);
        list.SetItem(nullptr, middle);
        EXPECT_EQ(list.FindItem(nullptr), middle);
        EXPECT_EQ(list.AddItemOrNULL(&a), middle);
        EXPECT_EQ(list.AddItemOrNULL(&b), middle == count - 1 ? count + 1 : count - 1);

        list.ClearItems();
        EXPECT_EQ(list.FindItem(&values[0]), -1);
        EXPECT_EQ(list.AddItemOrNULL(&c), 0);
    }
}

TEST(KryListTest, InsertAndRemoveKeepOrder) {
    Kry_List list;
    list.AddItem(&a);
    list.AddItem(&b);
    EXPECT_TRUE(list.InsertItem(&c, 0));
    EXPECT_TRUE(list.InsertItem(&d, 3));  // at the count: appended
    EXPECT_TRUE(list.InsertItem(&d, 99)); // beyond: appended as well
    EXPECT_FALSE(list.InsertItem(&d, -1));
    void* expected[] = {&c, &a, &b, &d, &d};
    ASSERT_EQ(list.GetItemCount(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list.GetItem(i), expected[i]);
    // Removing index 1 takes out &a and moves &b down into its place. Index 17 is out of range and
    // changes nothing.
    list.RemoveItem(1);
    list.RemoveItem(17);
    EXPECT_EQ(list.GetItem(1), &b);
    EXPECT_EQ(list.GetItemCount(), 4);
    EXPECT_EQ(list.GetItem(4), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
}

TEST(KryListTest, AllocateClearAndRelease) {
    Kry_List list;
    for (int i = 0; i < 5; ++i)
        list.AddItem(&a);
    int storage = list.GetRealListLength();
    // Shrinking lowers the count but keeps the storage. Slot 3 held &a before, so growing back to
    // 4 must yield null there and not the old pointer.
    EXPECT_TRUE(list.Allocate(2));
    EXPECT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetRealListLength(), storage);
    EXPECT_TRUE(list.Allocate(4));
    EXPECT_EQ(list.GetItem(3), nullptr);
    list.ClearItems();
    EXPECT_EQ(list.GetItem(0), nullptr);
    EXPECT_EQ(list.GetRealListLength(), storage);
    list.ReleaseItems();
    EXPECT_EQ(list.GetRealListLength(), 0);
    EXPECT_EQ(list.GetItemCount(), 0);
}

TEST(KryStringTest, SetAddAndCut) {
    Kry_String s;
    EXPECT_EQ(s.GetString(), nullptr);
    // An empty text is stored as a real empty string, whereas null removes the text.
    s.SetString("");
    ASSERT_NE(s.GetString(), nullptr);
    EXPECT_STREQ(s.GetString(), "");
    s.SetString(nullptr);
    EXPECT_EQ(s.GetString(), nullptr);
    s.AddString("ab");
    EXPECT_STREQ(s.GetString(), "ab");
    s.SetString("x");
    s.AddString("ab");
    EXPECT_STREQ(s.GetString(), "xab");
    s.AddString(nullptr);
    EXPECT_STREQ(s.GetString(), "xab");
    s.SetString("abcdef");
    // A limit of 0 leaves the text alone; only a positive limit cuts it.
    s.SetMaxCars(0);
    EXPECT_STREQ(s.GetString(), "abcdef");
    s.SetMaxCars(3);
    EXPECT_STREQ(s.GetString(), "abc");
    s.StrUpr();
    EXPECT_STREQ(s.GetString(), "ABC");
    s.StrLwr();
    EXPECT_STREQ(s.GetString(), "abc");
}

TEST(KryStringTest, NeverHoldsMoreThan65534Characters) {
    Kry_String s;
    std::string longText(70000, 'x');
    s.SetString(longText.c_str());
    EXPECT_EQ(std::string(s.GetString()).size(), 65534u);
    s.AddString("more");
    EXPECT_EQ(std::string(s.GetString()).size(), 65534u);
    // Only 4 characters fit between 65530 and the limit of 65534, so the nine-character addition
    // is cut to "1234" and not refused.
    s.SetString(std::string(65530, 'y').c_str());
    s.AddString("123456789");
    EXPECT_EQ(std::string(s.GetString()), std::string(65530, 'y') + "1234");
}

TEST(KryStringTest, MakeFullNameKeepsTheFileName) {
    // The name starts after the last separator of either kind, except that a separator in the
    // first position stays: "/only.txt" comes back whole.
    const std::pair<const char*, const char*> cases[] = {
        {"c:\\dir\\file.cgr", "file.cgr"}, {"dir/sub/a.txt", "a.txt"}, {"bare.txt", "bare.txt"},
        {"\\only.txt", "\\only.txt"},      {"/only.txt", "/only.txt"}, {"mixed/dir\\f", "f"},
    };
    for (const auto& [input, expected] : cases) {
        char buffer[260];
        std::snprintf(buffer, sizeof buffer, "%s", input);
        EXPECT_STREQ(Kry_String::MakeFULLName(buffer), expected) << input;
    }
}

} // namespace
