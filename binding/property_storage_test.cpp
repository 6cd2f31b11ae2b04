// Where the storage of dynamic values comes from, how it is laid out and how it grows: the value's
// own bytes, the heap cells against general memory, the growth of element arrays, and trees
// nested a million levels deep in only one kind of container.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "binding/page_source.h"
#include "binding/property.h"
#include "core/memory/counting_allocator.h"
#include "testing/small_stack.h"

namespace Brox {
namespace {

using Kind = BindingPropertyKind;

// A value is its 8-byte payload, the heap pointer, the kind byte and the owns-heap byte, in this
// order (16 bytes with 4-byte pointers).
TEST(BindingPropertyLayout, PayloadHeapKindAndOwnsHeapInThisOrder) {
    EXPECT_EQ(sizeof(BindingProperty), (8 + sizeof(void*) + 2 + 7) / 8 * 8);
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(BindingProperty), 16u);
    }
    const auto bytesOf = [](const BindingProperty& value) {
        return reinterpret_cast<const unsigned char*>(&value);
    };
    constexpr std::size_t kKindOffset = 8 + sizeof(void*);

    BindingProperty number;
    number.SetSigned(0x1122334455667788);
    std::int64_t payload;
    std::memcpy(&payload, bytesOf(number), sizeof payload);
    EXPECT_EQ(payload, 0x1122334455667788);
    EXPECT_EQ(bytesOf(number)[kKindOffset], static_cast<unsigned char>(Kind::Signed));
    EXPECT_EQ(bytesOf(number)[kKindOffset + 1], 1);  // a root

    BindingProperty root;
    BindingProperty& member = root.Member("m");
    member.SetBool(true);
    for (const BindingProperty* value : {&root, &member}) {
        SCOPED_TRACE(value == &root ? "root" : "member");
        BindingPropertyHeap* heap;
        std::memcpy(&heap, bytesOf(*value) + 8, sizeof heap);
        EXPECT_EQ(heap, root.Heap());
        EXPECT_EQ(bytesOf(*value)[kKindOffset], static_cast<unsigned char>(value->Kind()));
        EXPECT_EQ(bytesOf(*value)[kKindOffset + 1], value->OwnsHeap() ? 1 : 0);
    }
    EXPECT_EQ(bytesOf(member)[0], 1);  // the boolean in the first payload byte
}

// Enum records, container headers, member nodes and string entries are cells of the tree's heap;
// element arrays, blob bytes and long texts are general memory. Each operation on a prepared
// tree makes exactly the general allocations listed (the heap and its string table exist, and
// another tree holds a page of an available region, so a new page costs no bookkeeping).
TEST(BindingPropertyStorage, CellsComeFromTheHeapAndOnlyVariableStorageFromGeneralMemory) {
    const std::string inlineText(BindingStringEntry::kInlineTextBytes, 'i');
    const std::string longText(BindingStringEntry::kInlineTextBytes + 1, 'l');
    const std::uint8_t bytes[] = {1, 2, 3};
    struct Row {
        const char* label;
        std::function<void(BindingProperty&)> operation;
        std::uint64_t generalAllocations;
    };
    const Row rows[] = {
        {"enum record", [](BindingProperty& v) { v.SetEnum(3, nullptr); }, 0},
        {"structure header and member nodes",
         [](BindingProperty& v) {
             v.Member("a").Member("b");
             v.Member("c");
         },
         0},
        {"collection header", [](BindingProperty& v) { v.MakeCollection(); }, 0},
        {"short string", [](BindingProperty& v) { v.SetString("short text"); }, 0},
        {"string at the inline limit", [&](BindingProperty& v) { v.SetString(inlineText); }, 0},
        {"long string", [&](BindingProperty& v) { v.SetString(longText); }, 1},
        {"empty blob", [](BindingProperty& v) { v.SetBlob(nullptr, 0); }, 0},
        {"blob of three bytes", [&](BindingProperty& v) { v.SetBlob(bytes, sizeof bytes); }, 1},
        {"first element", [](BindingProperty& v) { v.Element(0); }, 1},
    };
    BindingProperty keeper;  // holds a page: its region stays available
    while (keeper.Heap() == nullptr || keeper.Heap()->PagesHeld() == 0) {
        keeper.AppendElement().SetEnum(0, nullptr);
    }
    BindingProperty root;
    root.MakeStructure();
    int slot = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A name that sorts last, interned before the count starts.
        BindingProperty& value = root.Member("slot" + std::to_string(10 + slot++));
        const std::uint64_t before = Memory::ReadCounters().allocations;
        row.operation(value);
        EXPECT_EQ(Memory::ReadCounters().allocations - before, row.generalAllocations);
    }
    ASSERT_LT(root.Heap()->StringCount(), BindingPropertyHeap::kInitialStringSlots * 3 / 4);
}

// Records the sizes asked of the general allocator while alive.
class AllocationRecorder {
public:
    AllocationRecorder() noexcept {
        count_ = 0;
        previous_ = Memory::InstallHooks(Memory::DefaultHooks());
        Memory::InstallHooks(Memory::AllocatorHooks{&Allocate, previous_.free, &Reallocate,
                                                    previous_.duplicateString, previous_.blockSize,
                                                    previous_.context});
    }
    ~AllocationRecorder() { Memory::InstallHooks(previous_); }
    AllocationRecorder(const AllocationRecorder&) = delete;
    AllocationRecorder& operator=(const AllocationRecorder&) = delete;

    // The sizes, in elements of `elementSize` bytes.
    static std::vector<std::size_t> Elements(std::size_t elementSize) {
        std::vector<std::size_t> elements;
        for (std::size_t i = 0; i < count_; ++i) {
            elements.push_back(sizes_[i] / elementSize);
        }
        return elements;
    }

private:
    static void Record(std::size_t size) noexcept {
        if (count_ < kCapacity) {
            sizes_[count_++] = size;
        }
    }
    static void* Allocate(void*, std::size_t size) noexcept {
        Record(size);
        return previous_.allocate(previous_.context, size);
    }
    static void* Reallocate(void*, void* block, std::size_t size) noexcept {
        Record(size);
        return previous_.reallocate(previous_.context, block, size);
    }

    static constexpr std::size_t kCapacity = 64;
    static inline std::size_t sizes_[kCapacity] = {};
    static inline std::size_t count_ = 0;
    static inline Memory::AllocatorHooks previous_ = Memory::DefaultHooks();
};

// A full collection grows to max(needed, size + size / 2) elements.
TEST(BindingPropertyStorage, CollectionsGrowByHalfTheirSizeOrToWhatIsNeeded) {
    struct Row {
        const char* label;
        std::function<void(BindingProperty&)> operation;
        std::vector<std::size_t> capacities;
    };
    const Row rows[] = {
        {"appending one at a time",
         [](BindingProperty& v) {
             for (int i = 0; i < 43; ++i) {
                 v.AppendElement();
             }
         },
         {1, 2, 3, 4, 6, 9, 13, 19, 28, 42, 63}},
        {"an index far past the end, then the next one",
         [](BindingProperty& v) {
             v.Element(3);   // 4: more than 0 + 0
             v.Element(20);  // 21: more than 4 + 2
             v.Element(21);  // 31 = 21 + 10
         },
         {4, 21, 31}},
        {"elements within the capacity",
         [](BindingProperty& v) {
             v.Element(9);
             v.Element(4);
             v.Element(13);  // 15 = 10 + 5
             v.Element(14);
         },
         {10, 15}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        BindingProperty root;
        root.MakeCollection();
        {
            AllocationRecorder recorder;
            row.operation(root);
        }
        EXPECT_EQ(AllocationRecorder::Elements(sizeof(BindingProperty)), row.capacities);
        EXPECT_EQ(root.Size(), root.Elements().size());
    }
}

// Trees nested a million levels deep in one kind of container (a MessagePack body of 0x91
// bytes gives the collection one) are copied, moved out of a tree, cleared and destroyed on a
// 1 MiB stack, and give back every byte and page.
TEST(BindingPropertyStorage, MillionLevelsOfOneContainerKindOnASmallStack) {
    constexpr std::size_t kDepth = 1000000;
    struct Row {
        const char* label;
        bool collections;
    };
    static constexpr Row kRows[] = {{"collections", true}, {"structures", false}};
    const auto child = [](BindingProperty& value, bool collections) -> BindingProperty& {
        return collections ? value.Element(0) : value.Member("m");
    };
    const auto depthOf = [](const BindingProperty& value) {
        std::size_t depth = 0;
        for (const BindingProperty* walk = &value; walk->Size() == 1; ++depth) {
            walk = walk->Kind() == Kind::Collection ? &walk->ElementAt(0) : &walk->FindMember("m");
        }
        return depth;
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.label);
        const auto body = [&] {
            BindingProperty root;
            BindingProperty* value = &root;
            for (std::size_t i = 0; i < kDepth; ++i) {
                value = &child(*value, row.collections);
            }
            {
                BindingProperty copy(root);  // destroyed without being cleared
                EXPECT_EQ(depthOf(copy), kDepth);
            }
            BindingProperty other;
            other.Member("moved") = std::move(child(root, row.collections));
            EXPECT_EQ(depthOf(root), 1u);  // the moved value stays, empty
            EXPECT_EQ(depthOf(other.FindMember("moved")), kDepth - 1);
            BindingProperty assigned;
            assigned = other;
            other.Clear();
            EXPECT_EQ(other.Heap()->CellsInUse(), 0u);
            EXPECT_EQ(depthOf(assigned.FindMember("moved")), kDepth - 1);
        };
        ASSERT_TRUE(
            TestSupport::RunOnSmallStack(body));  // lets the page source's index reach its size
        BindingPageSource& source = BindingPageSource::Instance();
        const std::size_t pagesBefore = source.ReadStatistics().pagesTaken;
        const Memory::CounterSnapshot before = Memory::ReadCounters();
        ASSERT_TRUE(TestSupport::RunOnSmallStack(body));
        const Memory::CounterSnapshot after = Memory::ReadCounters();
        EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
        EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
        EXPECT_EQ(source.ReadStatistics().pagesTaken, pagesBefore);
    }
}

}  // namespace
}  // namespace Brox
