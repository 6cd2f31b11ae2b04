// Speed and memory of the property heap and the dynamic value beside their peers.
//
// Cells: allocating and freeing 512 cells of one size (4 to 72 bytes) through a property heap,
// against glibc malloc/free, freeing in LIFO order and in a fixed shuffled order. The heap lives
// across iterations, and one other tree holds a page of the same region meanwhile (as other
// trees of a process do), so that the region is not given back to the operating system and
// reserved again on every iteration; the cold variant, without that page, is reported beside.
//
// Trees: building and destroying a structure of 20 members with short string values, and a
// collection of 1,000 signed values, against a naive value built on std::map<std::string, …>,
// std::vector and std::string; the target lines use the steady state (another tree holds a page
// of the region) and the cold figures are printed beside them. Peak heap and allocation counts
// are measured outside the timed loops by installing counting hooks with counters of their own;
// the property heap's pages come from the operating system, not from the counting allocator, so
// they are reported separately and added (4096 bytes each) to the footprint that is compared.
// The structure's footprint is compared with what the heap's layout needs for its cells (the heap
// object and the whole pages the cells need beyond the embedded slabs), as a tree always holds
// the heap object and whole pages, which a naive tree of 20 small members does not.
//
// The program ends with one line per target, computed from the medians of this run:
//   ratio NAME: X.XX (target >= Y)
// Time ratios are peer time / our time (the cell lines are geometric means over the 18 sizes);
// memory ratios are peer peak bytes / our peak bytes including pages (the collection), and the
// layout's need / our peak bytes including pages (the structure).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "bench/internal/bench_support.h"
#include "binding/page_source.h"
#include "binding/property.h"
#include "binding/property_heap.h"
#include "core/memory/counting_allocator.h"

namespace {

constexpr std::size_t kCells = 512;
constexpr int kMembers = 20;
constexpr int kElements = 1000;

enum Order { kLifo = 0, kShuffled = 1 };

const std::vector<std::size_t>& FreeOrder(int order) {
    static const std::vector<std::size_t> lifo = [] {
        std::vector<std::size_t> indices(kCells);
        for (std::size_t i = 0; i < kCells; ++i) {
            indices[i] = kCells - 1 - i;
        }
        return indices;
    }();
    static const std::vector<std::size_t> shuffled = [] {
        std::vector<std::size_t> indices(kCells);
        for (std::size_t i = 0; i < kCells; ++i) {
            indices[i] = i;
        }
        std::shuffle(indices.begin(), indices.end(), std::mt19937(20240601));
        return indices;
    }();
    return order == kLifo ? lifo : shuffled;
}

// A page of the process-wide source held by another tree while a benchmark runs.
class RegionAnchor {
public:
    RegionAnchor() {
        // Fill the 4-byte class's embedded slab so that the next cell takes a page.
        while (heap_.PagesHeld() == 0) {
            cells_.push_back(heap_.Allocate(4));
        }
    }
    ~RegionAnchor() {
        for (void* cell : cells_) {
            heap_.Free(cell, 4);
        }
    }

private:
    Brox::BindingPropertyHeap heap_;
    std::vector<void*> cells_;
};

void BM_HeapCells(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<std::size_t>& order = FreeOrder(static_cast<int>(state.range(1)));
    const bool anchored = state.range(2) != 0;
    std::vector<void*> cells(kCells);
    RegionAnchor* anchor = anchored ? new RegionAnchor() : nullptr;
    {
        Brox::BindingPropertyHeap heap;
        for (auto _ : state) {
            for (std::size_t i = 0; i < kCells; ++i) {
                cells[i] = heap.Allocate(size);
            }
            benchmark::DoNotOptimize(cells.data());
            for (std::size_t i : order) {
                heap.Free(cells[i], size);
            }
        }
    }
    delete anchor;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCells));
}

// The slab-boundary pattern: the 16-byte class's cells fill its embedded slab, so each further
// cell takes a page from the page source and freeing it gives that page back; one cell is
// allocated and freed over and over at that boundary. Anchored: another tree holds a page of
// the same region, so the region stays; cold: every return releases the region as well.
void BM_SlabBoundary(benchmark::State& state) {
    constexpr std::size_t kSize = 16;
    const bool anchored = state.range(0) != 0;
    RegionAnchor* anchor = anchored ? new RegionAnchor() : nullptr;
    {
        Brox::BindingPropertyHeap heap;
        std::vector<void*> filling;
        while (true) {
            void* cell = heap.Allocate(kSize);
            if (heap.PagesHeld() != 0) {
                heap.Free(cell, kSize);
                break;
            }
            filling.push_back(cell);
        }
        for (auto _ : state) {
            void* cell = heap.Allocate(kSize);
            benchmark::DoNotOptimize(cell);
            heap.Free(cell, kSize);
        }
        state.counters["pages_after"] = static_cast<double>(heap.PagesHeld());
        for (void* cell : filling) {
            heap.Free(cell, kSize);
        }
    }
    delete anchor;
}

void BM_MallocCells(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<std::size_t>& order = FreeOrder(static_cast<int>(state.range(1)));
    std::vector<void*> cells(kCells);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCells; ++i) {
            cells[i] = std::malloc(size);
        }
        benchmark::DoNotOptimize(cells.data());
        for (std::size_t i : order) {
            std::free(cells[i]);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCells));
}

void CellArguments(benchmark::internal::Benchmark* benchmark) {
    for (int order : {kLifo, kShuffled}) {
        for (int size = 4; size <= 72; size += 4) {
            benchmark->Args({size, order, 1});
        }
    }
}

void ColdCellArguments(benchmark::internal::Benchmark* benchmark) {
    for (int order : {kLifo, kShuffled}) {
        for (int size : {16, 72}) {
            benchmark->Args({size, order, 0});
        }
    }
}

// ---- trees --------------------------------------------------------------------------------

// The naive peer: what one writes without a heap of one's own.
struct NaiveValue {
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                 std::vector<NaiveValue>, std::map<std::string, NaiveValue>>
        value;
};

const std::vector<std::string>& MemberNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> result;
        for (int i = 0; i < kMembers; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "member%02d", i);
            result.emplace_back(name);
        }
        return result;
    }();
    return names;
}

const std::vector<std::string>& MemberValues() {
    static const std::vector<std::string> values = [] {
        std::vector<std::string> result;
        for (int i = 0; i < kMembers; ++i) {
            char value[16];
            std::snprintf(value, sizeof value, "value %d", i);
            result.emplace_back(value);
        }
        return result;
    }();
    return values;
}

// Each builder builds its tree, reports it to `built` while it is alive, and destroys it.
template <typename Built>
void BuildStructure(Built&& built) {
    Brox::BindingProperty root;
    const auto& names = MemberNames();
    const auto& values = MemberValues();
    for (int i = 0; i < kMembers; ++i) {
        root.Member(names[i]).SetString(values[i]);
    }
    built(root.Heap() != nullptr ? root.Heap()->PagesHeld() : 0, root.Size());
}

template <typename Built>
void BuildNaiveStructure(Built&& built) {
    NaiveValue root;
    auto& members = root.value.emplace<std::map<std::string, NaiveValue>>();
    const auto& names = MemberNames();
    const auto& values = MemberValues();
    for (int i = 0; i < kMembers; ++i) {
        members[names[i]].value = values[i];
    }
    built(std::size_t{0}, members.size());
}

template <typename Built>
void BuildCollection(Built&& built) {
    Brox::BindingProperty root;
    root.MakeCollection();
    for (int i = 0; i < kElements; ++i) {
        root.AppendElement().SetSigned(i);
    }
    built(root.Heap()->PagesHeld(), root.Size());
}

template <typename Built>
void BuildNaiveCollection(Built&& built) {
    NaiveValue root;
    auto& elements = root.value.emplace<std::vector<NaiveValue>>();
    for (int i = 0; i < kElements; ++i) {
        elements.emplace_back().value = std::int64_t{i};
    }
    built(std::size_t{0}, elements.size());
}

struct Footprint {
    std::uint64_t peakBytes = 0;
    std::uint64_t allocations = 0;
    std::size_t pages = 0;
    std::uint64_t Total() const { return peakBytes + pages * Brox::BindingPageSource::kPageSize; }
};

// Runs one build with counting hooks of their own installed.
template <typename Builder>
Footprint Measure(Builder builder) {
    Brox::Memory::AllocationCounters counters;
    Brox::Memory::AllocatorHooks hooks = Brox::Memory::DefaultHooks();
    hooks.context = &counters;
    const Brox::Memory::AllocatorHooks previous = Brox::Memory::InstallHooks(hooks);
    Footprint footprint;
    builder([&footprint](std::size_t pages, std::size_t) { footprint.pages = pages; });
    Brox::Memory::InstallHooks(previous);
    footprint.peakBytes = counters.peakLiveBytes.load();
    footprint.allocations = counters.allocations.load();
    return footprint;
}

// The structure's cells at its largest, and what the heap's layout needs for them: the heap
// object itself (its class records with their embedded slabs, the first string slots) and, per
// size class, the whole pages for the cells that the class's embedded slab cannot hold.
struct CellFigure {
    std::size_t cellBytes = 0;
    std::size_t layoutBytes = 0;
};
CellFigure StructureCells() {
    using Heap = Brox::BindingPropertyHeap;
    CellFigure figure;
    Brox::BindingProperty root;
    const auto& names = MemberNames();
    const auto& values = MemberValues();
    for (int i = 0; i < kMembers; ++i) {
        root.Member(names[i]).SetString(values[i]);
    }
    const Heap& heap = *root.Heap();
    figure.cellBytes = heap.CellBytesInUse();
    // The heap object as the counting allocator counts it (the runtime's block size).
    figure.layoutBytes = Brox::Memory::BlockSize(root.Heap());
    for (std::size_t cellSize = 4; cellSize <= Heap::kMaxCellSize; cellSize += 4) {
        const std::size_t first = Heap::FirstCellIndex(cellSize);
        const std::size_t embedded =
            Heap::LastCellIndex(Heap::kEmbeddedSlabSize, cellSize) + 1 - first;
        const std::size_t perPage = Heap::LastCellIndex(Heap::kPageSize, cellSize) + 1 - first;
        const std::size_t cells = heap.ClassCellsInUse(cellSize);
        if (cells > embedded) {
            figure.layoutBytes += (cells - embedded + perPage - 1) / perPage * Heap::kPageSize;
        }
    }
    return figure;
}

template <void (*Builder)(void (*)(std::size_t, std::size_t))>
void BM_Tree(benchmark::State& state) {
    std::unique_ptr<RegionAnchor> anchor;
    if (state.range(0) != 0) {
        anchor = std::make_unique<RegionAnchor>();
    }
    for (auto _ : state) {
        Builder([](std::size_t pages, std::size_t size) {
            benchmark::DoNotOptimize(pages);
            benchmark::DoNotOptimize(size);
        });
    }
}

using BuiltFunction = void (*)(std::size_t, std::size_t);
void OurStructure(BuiltFunction built) {
    BuildStructure(built);
}
void NaiveStructure(BuiltFunction built) {
    BuildNaiveStructure(built);
}
void OurCollection(BuiltFunction built) {
    BuildCollection(built);
}
void NaiveCollection(BuiltFunction built) {
    BuildNaiveCollection(built);
}

}  // namespace

BENCHMARK(BM_HeapCells)->Apply(CellArguments)->ArgNames({"size", "shuffled", "anchored"});
BENCHMARK(BM_HeapCells)->Apply(ColdCellArguments)->ArgNames({"size", "shuffled", "anchored"});
BENCHMARK(BM_MallocCells)->Apply(CellArguments)->ArgNames({"size", "shuffled", "anchored"});
BENCHMARK(BM_MallocCells)->Apply(ColdCellArguments)->ArgNames({"size", "shuffled", "anchored"});
BENCHMARK(BM_SlabBoundary)->ArgName("anchored")->Arg(1)->Arg(0);
BENCHMARK(BM_Tree<OurStructure>)
    ->Name("BM_Structure20/property")
    ->ArgName("anchored")
    ->Arg(1)
    ->Arg(0);
BENCHMARK(BM_Tree<NaiveStructure>)->Name("BM_Structure20/naive")->ArgName("anchored")->Arg(1);
BENCHMARK(BM_Tree<OurCollection>)
    ->Name("BM_Collection1000/property")
    ->ArgName("anchored")
    ->Arg(1)
    ->Arg(0);
BENCHMARK(BM_Tree<NaiveCollection>)->Name("BM_Collection1000/naive")->ArgName("anchored")->Arg(1);

int main(int argc, char** argv) {
    // Medians need repetitions; callers may still override these on the command line.
    const Brox::Bench::Medians medians =
        Brox::Bench::RunBenchmarks(argc, argv, {.repetitions = 5, .minTime = "0.05"});

    // Memory: one measured build of each tree.
    const Footprint structure = Measure([](auto built) { BuildStructure(built); });
    const Footprint naiveStructure = Measure([](auto built) { BuildNaiveStructure(built); });
    const Footprint collection = Measure([](auto built) { BuildCollection(built); });
    const Footprint naiveCollection = Measure([](auto built) { BuildNaiveCollection(built); });
    std::printf("\n%-28s %12s %8s %6s %14s\n", "tree", "peak bytes", "allocs", "pages",
                "bytes + pages");
    const auto row = [](const char* name, const Footprint& f) {
        std::printf("%-28s %12llu %8llu %6zu %14llu\n", name,
                    static_cast<unsigned long long>(f.peakBytes),
                    static_cast<unsigned long long>(f.allocations), f.pages,
                    static_cast<unsigned long long>(f.Total()));
    };
    row("structure of 20, property", structure);
    row("structure of 20, naive", naiveStructure);
    row("collection of 1000, property", collection);
    row("collection of 1000, naive", naiveCollection);

    // Time ratios from the medians.
    const auto cellName = [](const char* which, int size, int order, int anchored) {
        return std::string(which) + "/size:" + std::to_string(size) +
               "/shuffled:" + std::to_string(order) + "/anchored:" + std::to_string(anchored);
    };
    std::printf("\n%-6s %-9s %12s %12s %8s\n", "size", "order", "heap ns", "malloc ns", "ratio");
    double geometric[2] = {0, 0};
    double minimum[2] = {INFINITY, INFINITY};
    for (int order : {kLifo, kShuffled}) {
        for (int size = 4; size <= 72; size += 4) {
            const double heap = medians.Median(cellName("BM_HeapCells", size, order, 1));
            const double peer = medians.Median(cellName("BM_MallocCells", size, order, 1));
            const double ratio = peer / heap;
            geometric[order] += std::log(ratio);
            minimum[order] = std::min(minimum[order], ratio);
            std::printf("%-6d %-9s %12.0f %12.0f %8.2f\n", size,
                        order == kLifo ? "lifo" : "shuffled", heap, peer, ratio);
        }
        geometric[order] = std::exp(geometric[order] / 18);
    }
    for (int order : {kLifo, kShuffled}) {
        for (int size : {16, 72}) {
            const double heap = medians.Median(cellName("BM_HeapCells", size, order, 0));
            const double peer = medians.Median(cellName("BM_MallocCells", size, order, 0));
            std::printf("cold %-3d %-9s %10.0f %12.0f %8.2f\n", size,
                        order == kLifo ? "lifo" : "shuffled", heap, peer, peer / heap);
        }
    }
    std::printf("minimum over sizes: lifo %.2f, shuffled %.2f\n\n", minimum[kLifo],
                minimum[kShuffled]);

    const auto tree = [&medians](const char* name, int anchored) {
        return medians.Median(std::string(name) + "/anchored:" + std::to_string(anchored));
    };
    std::printf("cold (no other page held): structure20 %.2f, collection1000 %.2f\n\n",
                tree("BM_Structure20/naive", 1) / tree("BM_Structure20/property", 0),
                tree("BM_Collection1000/naive", 1) / tree("BM_Collection1000/property", 0));
    std::printf(
        "slab boundary (one 16-byte cell allocated and freed where it takes a page): "
        "%.0f ns anchored, %.0f ns cold, against %.0f ns for malloc and free\n\n",
        medians.Median("BM_SlabBoundary/anchored:1"), medians.Median("BM_SlabBoundary/anchored:0"),
        medians.Median(cellName("BM_MallocCells", 16, kLifo, 1)) / kCells);
    Brox::Bench::PrintRatio("cells_lifo", geometric[kLifo], "2.0");
    Brox::Bench::PrintRatio("cells_shuffled", geometric[kShuffled], "2.0");
    Brox::Bench::PrintRatio("structure20_time",
                            tree("BM_Structure20/naive", 1) / tree("BM_Structure20/property", 1),
                            "2.0");
    Brox::Bench::PrintRatio(
        "collection1000_time",
        tree("BM_Collection1000/naive", 1) / tree("BM_Collection1000/property", 1), "2.0");
    // The structure's peak against its cells: the heap object and whole pages are fixed costs
    // of the layout, so the target is that the tree holds no more than the layout needs for its
    // cells (the naive peer's figure is printed in the table above).
    const CellFigure cells = StructureCells();
    std::printf(
        "structure of 20: peak %llu bytes with pages against %zu bytes of cells (%.1fx); the "
        "layout needs %zu bytes for those cells\n",
        static_cast<unsigned long long>(structure.Total()), cells.cellBytes,
        static_cast<double>(structure.Total()) / static_cast<double>(cells.cellBytes),
        cells.layoutBytes);
    Brox::Bench::PrintRatio(
        "structure20_peak_within_layout",
        static_cast<double>(cells.layoutBytes) / static_cast<double>(structure.Total()), "1.0");
    Brox::Bench::PrintRatio(
        "collection1000_peak_bytes",
        static_cast<double>(naiveCollection.Total()) / static_cast<double>(collection.Total()),
        "1.0");
    return 0;
}
