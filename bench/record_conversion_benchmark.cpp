// Time and general-heap allocations of converting a registered record to a dynamic value and
// back, beside hand-written code that builds and reads the same tree member by member.
//
// The record has ten fields: three strings, three numbers, a bool, an enumeration, a nested
// record and a vector of 20 item records (each with a number, a string and a float). Strings
// are longer than the standard library's inline buffer, so each costs its own block natively.
//
// Two states of the process are measured. Steady: another tree is alive (as when the plugin
// holds any value), so the page source keeps its region and a new tree only takes pages.
// Cold: the converted tree is the only one, so the page source reserves a region for it and
// releases it again when the tree goes; that costs system calls and the region's bookkeeping
// blocks, whoever builds the tree. Time is measured in both states; allocation targets are
// held in the steady state, and the cold counts are printed beside them.
//
// Allocations are counted outside the timed loops with the counting allocator, as the average
// over many conversions. The budget is one general-heap allocation per string and per vector of
// the record, none per scalar field. Reading is held to exactly that ("read_allocations":
// budget / measured). A written tree also makes blocks of its own (its heap object and the
// growth of its string table), which hand-written code building the same tree makes as well,
// so writing is held to the hand-written count ("write_allocations": hand-written / measured),
// and a record of ten scalar fields to the count of a record with one
// ("scalar_field_allocations": one scalar / ten scalars). Property heap cells come from pages of
// the page source, not from the general heap.
//
// The program ends with one line per target, computed from the medians of this run:
//   ratio NAME: X.XX (target >= Y)
// Time ratios are hand-written time / descriptor-walk time: the walk may cost up to twice the
// hand-written conversion (target >= 0.50); write_time in the steady state, write_time_cold in
// the cold one (reading always runs beside the tree it reads).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/internal/bench_support.h"
#include "binding/binding_result.h"
#include "binding/record_conversion.h"
#include "binding/type_builder.h"
#include "binding/type_registry.h"
#include "core/memory/counting_allocator.h"

namespace {

enum class Priority : std::int32_t { Low = 0, Normal = 1, High = 2 };

struct Item {
    std::int32_t id = 0;
    std::string name;
    float score = 0;
};

struct Location {
    std::string region;
    double latitude = 0;
};

struct Order {
    std::string title;
    std::string owner;
    std::string note;
    std::int32_t count = 0;
    std::uint32_t flags = 0;
    double total = 0;
    bool urgent = false;
    Priority priority = Priority::Low;
    Location location;
    std::vector<Item> items;
};

constexpr int kItems = 20;
// Strings and vectors of one Order: title, owner, note, location.region, the items vector and
// one name per item.
constexpr int kStringsAndVectors = 3 + 1 + 1 + kItems;

// Ten scalar fields, and a record with one.
struct Scalars {
    std::int32_t a = 1, b = 2, c = 3;
    std::uint32_t d = 4, e = 5;
    double f = 6, g = 7;
    float h = 8;
    bool i = true;
    Priority j = Priority::Normal;
};
struct OneScalar {
    std::int32_t a = 1;
};

Brox::BindingTypeRegistry& Registry() {
    static Brox::BindingTypeRegistry* registry = [] {
        auto* r = new Brox::BindingTypeRegistry();
        r->RegisterEnum<Priority>("Priority")
            .AddValue("Low", Priority::Low)
            .AddValue("Normal", Priority::Normal)
            .AddValue("High", Priority::High);
        r->RegisterStruct<Item>("Item")
            .AddField(&Item::id, "id")
            .AddField(&Item::name, "name")
            .AddField(&Item::score, "score");
        r->RegisterStruct<Location>("Location")
            .AddField(&Location::region, "region")
            .AddField(&Location::latitude, "latitude");
        r->RegisterStruct<Order>("Order")
            .AddField(&Order::title, "title")
            .AddField(&Order::owner, "owner")
            .AddField(&Order::note, "note")
            .AddField(&Order::count, "count")
            .AddField(&Order::flags, "flags")
            .AddField(&Order::total, "total")
            .AddField(&Order::urgent, "urgent")
            .AddField(&Order::priority, "priority")
            .AddField(&Order::location, "location")
            .AddField(&Order::items, "items");
        r->RegisterStruct<Scalars>("Scalars")
            .AddField(&Scalars::a, "a")
            .AddField(&Scalars::b, "b")
            .AddField(&Scalars::c, "c")
            .AddField(&Scalars::d, "d")
            .AddField(&Scalars::e, "e")
            .AddField(&Scalars::f, "f")
            .AddField(&Scalars::g, "g")
            .AddField(&Scalars::h, "h")
            .AddField(&Scalars::i, "i")
            .AddField(&Scalars::j, "j");
        r->RegisterStruct<OneScalar>("OneScalar").AddField(&OneScalar::a, "a");
        return r;
    }();
    return *registry;
}

const Brox::BindingTypeDescriptor* OrderType() {
    static const Brox::BindingTypeDescriptor* type = Registry().FindType("Order");
    return type;
}

Order MakeOrder() {
    Order order;
    order.title = "Quarterly replacement of the cooling units";
    order.owner = "facilities-department@example.invalid";
    order.note = "Deliver to the loading bay behind the north building";
    order.count = 20;
    order.flags = 0x5;
    order.total = 12345.75;
    order.urgent = true;
    order.priority = Priority::High;
    order.location = {"north-eastern distribution region", 59.3293};
    for (int i = 0; i < kItems; ++i) {
        order.items.push_back(
            {i, "replacement cooling unit, model " + std::to_string(1000 + i), 0.5f * i});
    }
    return order;
}

// ---- the same conversions written by hand -----------------------------------------------------

void HandWrite(Brox::BindingResult& result, const Order& order) {
    result.Reset();
    result.MakeStructure();
    result.Member("title").SetString(order.title);
    result.Member("owner").SetString(order.owner);
    result.Member("note").SetString(order.note);
    result.Member("count").SetSigned(order.count);
    result.Member("flags").SetUnsigned(order.flags);
    result.Member("total").SetFloat(order.total);
    result.Member("urgent").SetBool(order.urgent);
    result.Member("priority")
        .SetEnum(static_cast<std::int32_t>(order.priority), StaticType::Identity<Priority>());
    Brox::BindingProperty& location = result.Member("location");
    location.MakeStructure();
    location.Member("region").SetString(order.location.region);
    location.Member("latitude").SetFloat(order.location.latitude);
    Brox::BindingProperty& items = result.Member("items");
    items.MakeCollection();
    items.Reserve(order.items.size());
    for (const Item& item : order.items) {
        Brox::BindingProperty& element = items.AppendElement();
        element.MakeStructure();
        element.Member("id").SetSigned(item.id);
        element.Member("name").SetString(item.name);
        element.Member("score").SetFloat(item.score);
    }
}

void HandRead(const Brox::BindingProperty& value, Order& order) {
    order.title = value.FindMember("title").GetStringView();
    order.owner = value.FindMember("owner").GetStringView();
    order.note = value.FindMember("note").GetStringView();
    order.count = static_cast<std::int32_t>(value.FindMember("count").GetSigned());
    order.flags = static_cast<std::uint32_t>(value.FindMember("flags").GetUnsigned());
    order.total = value.FindMember("total").GetFloat();
    order.urgent = value.FindMember("urgent").GetBool();
    order.priority = static_cast<Priority>(value.FindMember("priority").GetEnum().number);
    const Brox::BindingProperty& location = value.FindMember("location");
    order.location.region = location.FindMember("region").GetStringView();
    order.location.latitude = location.FindMember("latitude").GetFloat();
    const auto elements = value.FindMember("items").Elements();
    order.items.clear();
    order.items.resize(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        order.items[i].id = static_cast<std::int32_t>(elements[i].FindMember("id").GetSigned());
        order.items[i].name = elements[i].FindMember("name").GetStringView();
        order.items[i].score = static_cast<float>(elements[i].FindMember("score").GetFloat());
    }
}

// ---- timed loops ------------------------------------------------------------------------------

void BM_WriteRecord(benchmark::State& state) {
    const Order order = MakeOrder();
    for (auto _ : state) {
        Brox::BindingResult result;
        Brox::RecordToProperty(&Registry(), result, &order, OrderType());
        benchmark::DoNotOptimize(result.Size());
    }
}
BENCHMARK(BM_WriteRecord);

void BM_WriteHandWritten(benchmark::State& state) {
    const Order order = MakeOrder();
    for (auto _ : state) {
        Brox::BindingResult result;
        HandWrite(result, order);
        benchmark::DoNotOptimize(result.Size());
    }
}
BENCHMARK(BM_WriteHandWritten);

// A tree that stays alive while a steady-state loop runs, so the page source keeps its region.
Brox::BindingProperty OtherTree() {
    Brox::BindingProperty tree;
    tree.Member("held").SetString("a value the plugin holds");
    tree.Member("other").SetSigned(1);
    return tree;
}

void BM_WriteRecordSteady(benchmark::State& state) {
    const Order order = MakeOrder();
    const Brox::BindingProperty held = OtherTree();
    for (auto _ : state) {
        Brox::BindingResult result;
        Brox::RecordToProperty(&Registry(), result, &order, OrderType());
        benchmark::DoNotOptimize(result.Size());
    }
}
BENCHMARK(BM_WriteRecordSteady);

void BM_WriteHandWrittenSteady(benchmark::State& state) {
    const Order order = MakeOrder();
    const Brox::BindingProperty held = OtherTree();
    for (auto _ : state) {
        Brox::BindingResult result;
        HandWrite(result, order);
        benchmark::DoNotOptimize(result.Size());
    }
}
BENCHMARK(BM_WriteHandWrittenSteady);

void BM_ReadRecord(benchmark::State& state) {
    Brox::BindingResult value;
    const Order source = MakeOrder();
    Brox::RecordToProperty(&Registry(), value, &source, OrderType());
    for (auto _ : state) {
        Order order;
        Brox::BindingResult result;
        Brox::RecordFromProperty(&Registry(), result, &order, value, "<value>", OrderType(), 0);
        benchmark::DoNotOptimize(order.items.data());
    }
}
BENCHMARK(BM_ReadRecord);

void BM_ReadHandWritten(benchmark::State& state) {
    Brox::BindingResult value;
    const Order source = MakeOrder();
    Brox::RecordToProperty(&Registry(), value, &source, OrderType());
    for (auto _ : state) {
        Order order;
        HandRead(value, order);
        benchmark::DoNotOptimize(order.items.data());
    }
}
BENCHMARK(BM_ReadHandWritten);

void BM_RoundTrip(benchmark::State& state) {
    const Order source = MakeOrder();
    for (auto _ : state) {
        Brox::BindingResult value;
        Brox::RecordToProperty(&Registry(), value, &source, OrderType());
        Order order;
        Brox::BindingResult result;
        Brox::RecordFromProperty(&Registry(), result, &order, value, "<value>", OrderType(), 0);
        benchmark::DoNotOptimize(order.items.data());
    }
}
BENCHMARK(BM_RoundTrip);

// ---- allocation counts ------------------------------------------------------------------------

constexpr int kCountedRuns = 200;

template <typename Body>
double AllocationsPerRun(Body body) {
    body();  // warm up: the page source's own tables
    const Brox::Memory::CounterSnapshot before = Brox::Memory::ReadCounters();
    for (int i = 0; i < kCountedRuns; ++i) {
        body();
    }
    const Brox::Memory::CounterSnapshot after = Brox::Memory::ReadCounters();
    return static_cast<double>(after.allocations - before.allocations) / kCountedRuns;
}

}  // namespace

int main(int argc, char** argv) {
    const Brox::Bench::Medians medians = Brox::Bench::RunBenchmarks(argc, argv);

    const Order source = MakeOrder();
    // Cold counts first, while no tree is alive.
    const double coldWriteAllocations = AllocationsPerRun([&] {
        Brox::BindingResult result;
        Brox::RecordToProperty(&Registry(), result, &source, OrderType());
    });
    const double coldHandWriteAllocations = AllocationsPerRun([&] {
        Brox::BindingResult result;
        HandWrite(result, source);
    });

    Brox::BindingResult value;
    Brox::RecordToProperty(&Registry(), value, &source, OrderType());
    if (!value.Succeeded()) {
        std::printf("conversion failed: %s\n", value.ErrorMessage());
        return 1;
    }

    const double writeAllocations = AllocationsPerRun([&] {
        Brox::BindingResult result;
        Brox::RecordToProperty(&Registry(), result, &source, OrderType());
    });
    const double handWriteAllocations = AllocationsPerRun([&] {
        Brox::BindingResult result;
        HandWrite(result, source);
    });
    const double readAllocations = AllocationsPerRun([&] {
        Order order;
        Brox::BindingResult result;
        Brox::RecordFromProperty(&Registry(), result, &order, value, "<value>", OrderType(), 0);
    });
    const double handReadAllocations = AllocationsPerRun([&] {
        Order order;
        HandRead(value, order);
    });
    const Scalars scalars;
    const OneScalar oneScalar;
    const Brox::BindingTypeDescriptor* scalarsType = Registry().FindType("Scalars");
    const Brox::BindingTypeDescriptor* oneScalarType = Registry().FindType("OneScalar");
    const double scalarAllocations = AllocationsPerRun([&] {
        Brox::BindingResult result;
        Brox::RecordToProperty(&Registry(), result, &scalars, scalarsType);
    });
    const double oneScalarAllocations = AllocationsPerRun([&] {
        Brox::BindingResult result;
        Brox::RecordToProperty(&Registry(), result, &oneScalar, oneScalarType);
    });

    const double write = medians.Median("BM_WriteRecord");
    const double handWrite = medians.Median("BM_WriteHandWritten");
    const double writeSteady = medians.Median("BM_WriteRecordSteady");
    const double handWriteSteady = medians.Median("BM_WriteHandWrittenSteady");
    const double read = medians.Median("BM_ReadRecord");
    const double handRead = medians.Median("BM_ReadHandWritten");
    const double roundTrip = medians.Median("BM_RoundTrip");

    std::printf("\n%-34s %12s %16s\n", "median", "ns/record", "allocations/record");
    std::printf("%-34s %12.0f %16.2f\n", "write (descriptor walk)", writeSteady, writeAllocations);
    std::printf("%-34s %12.0f %16.2f\n", "write (hand-written)", handWriteSteady,
                handWriteAllocations);
    std::printf("%-34s %12.0f %16.2f\n", "write, cold (descriptor walk)", write,
                coldWriteAllocations);
    std::printf("%-34s %12.0f %16.2f\n", "write, cold (hand-written)", handWrite,
                coldHandWriteAllocations);
    std::printf("%-34s %12.0f %16.2f\n", "read (descriptor walk)", read, readAllocations);
    std::printf("%-34s %12.0f %16.2f\n", "read (hand-written)", handRead, handReadAllocations);
    std::printf("%-34s %12.0f %16.2f\n", "round trip, cold", roundTrip,
                coldWriteAllocations + readAllocations);
    std::printf("%-34s %12s %16.2f\n", "write 10 scalar fields", "", scalarAllocations);
    std::printf("%-34s %12s %16.2f\n", "write 1 scalar field", "", oneScalarAllocations);
    std::printf("budget: %d strings and vectors per record\n\n", kStringsAndVectors);

    Brox::Bench::PrintRatio("write_allocations", handWriteAllocations / writeAllocations, "1.00");
    Brox::Bench::PrintRatio("read_allocations", kStringsAndVectors / readAllocations, "1.00");
    Brox::Bench::PrintRatio("scalar_field_allocations", oneScalarAllocations / scalarAllocations,
                            "1.00");
    Brox::Bench::PrintRatio("write_time", handWriteSteady / writeSteady, "0.50");
    Brox::Bench::PrintRatio("write_time_cold", handWrite / write, "0.50");
    Brox::Bench::PrintRatio("read_time", handRead / read, "0.50");
    return 0;
}
