// The three readers on inputs of a few kilobytes with every allocation refused in turn: the
// counting allocator's (testing/allocation_failure_driver.h) and, for YAML, libyaml's own. A
// refusal ends in std::bad_alloc or, where the code copes without the block, in exactly the
// outcome of the run without refusals; nothing is left behind either way.
//
// libyaml allocates through its own exported functions (yaml_malloc, yaml_realloc, yaml_strdup,
// yaml_free), which the library calls through its symbol table. This program defines them, so
// that libyaml's calls land here: the definitions below do what libyaml's do (malloc of at
// least one byte, realloc or malloc, strdup, free) and refuse one request when asked to.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "binding/binding_result.h"
#include "binding/property.h"
#include "formats/json_reader.h"
#include "formats/message_pack_reader.h"
#include "formats/yaml_reader.h"
#include "testing/allocation_failure_driver.h"
#include "testing/same_value.h"

namespace {

// libyaml's allocation requests while the hook counts them.
struct YamlHook {
    // Requests made while this is false pass straight through and take no number, so the hook
    // stays out of reads that do not set it, such as those of the first test below.
    bool counting = false;
    std::uint64_t requests = 0;
    std::uint64_t failAt = 0;  // 0: refuse none
    bool refused = false;
    // Blocks handed out minus blocks freed, kept up even while counting is off. Signed, so a free
    // too many shows as -1 and not as a huge number.
    std::int64_t liveBlocks = 0;
};
YamlHook g_yaml;

// Numbers the request before comparing, so the first is 1 and a failAt of 0 matches none. With
// failAt 3, requests 1 and 2 pass, 3 is refused and 4 passes again: one refusal per run, after
// which the caller's cleanup can still allocate.
bool RefuseYamlRequest() {
    if (!g_yaml.counting) {
        return false;
    }
    ++g_yaml.requests;
    if (g_yaml.requests == g_yaml.failAt) {
        g_yaml.refused = true;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

void* yaml_malloc(std::size_t size) {
    if (RefuseYamlRequest()) {
        return nullptr;
    }
    // malloc(0) may return null, which the caller would take for a refusal; one byte keeps the two
    // apart.
    void* block = std::malloc(size ? size : 1);
    if (block) {
        ++g_yaml.liveBlocks;
    }
    return block;
}

void* yaml_realloc(void* block, std::size_t size) {
    // As with a failed realloc, the old block stays valid, still counted in liveBlocks and still
    // the caller's to free.
    if (RefuseYamlRequest()) {
        return nullptr;
    }
    if (!block) {
        block = std::malloc(size ? size : 1);
        if (block) {
            ++g_yaml.liveBlocks;
        }
        return block;
    }
    // One block takes the place of another, so liveBlocks does not change.
    return std::realloc(block, size ? size : 1);
}

void yaml_free(void* block) {
    // Freeing null is allowed and must not lower the count.
    if (block) {
        --g_yaml.liveBlocks;
        std::free(block);
    }
}

unsigned char* yaml_strdup(const unsigned char* text) {
    // Tested before the request is numbered, so a null text uses up no failAt position.
    if (!text) {
        return nullptr;
    }
    if (RefuseYamlRequest()) {
        return nullptr;
    }
    // strdup takes its memory from malloc, which is what lets yaml_free hand the copy to
    // std::free.
    auto* copy = reinterpret_cast<unsigned char*>(strdup(reinterpret_cast<const char*>(text)));
    if (copy) {
        ++g_yaml.liveBlocks;
    }
    return copy;
}

}  // extern "C"

namespace Brox {
namespace {

using TestSupport::FailureScope;
using TestSupport::Refusal;

// What a read gave.
struct Outcome {
    // When this is true the other fields keep their defaults; otherwise message is filled on
    // failure and value on success.
    bool threw = false;
    bool succeeded = false;
    std::string message;
    BindingProperty value;
};

// Equal trees (testing/same_value.h).
using Brox::TestSupport::Same;

// Comparing every field works for the three endings alike, because the fields an ending does not
// use are at their defaults on both sides. The last call picks the overload for trees.
bool Same(const Outcome& a, const Outcome& b) {
    return a.threw == b.threw && a.succeeded == b.succeeded && a.message == b.message &&
           Same(a.value, b.value);
}

// Runs read inside the scope and turns its ending into an Outcome. Only the read and the
// assignment of its result happen inside; copying the message and taking the value come
// afterwards, so they are not part of the code under refusal.
template <typename Read>
Outcome ReadUnder(FailureScope& scope, Read&& read) {
    Outcome outcome;
    BindingResult result;
    scope([&] {
        try {
            result = read();
        } catch (const std::bad_alloc&) {
            outcome.threw = true;
        }
    });
    if (!outcome.threw) {
        outcome.succeeded = result.Succeeded();
        if (!outcome.succeeded) {
            outcome.message = std::string(result.ErrorMessage());
        } else {
            // The outcome needs a tree of its own, since result ends with this function.
            outcome.value = BindingProperty(std::move(result.Value()));
        }
    }
    return outcome;
}

// A throw is excused only if an allocation was really refused. A throw without a refusal goes on
// to the comparison and fails there, because threw differs from the reference.
void ExpectRefusalOrSame(const Outcome& got, const Outcome& reference, const Refusal& refusal) {
    ASSERT_FALSE(reference.threw);
    if (refusal.refused && got.threw) {
        return;
    }
    EXPECT_TRUE(Same(got, reference))
        << "got " << (got.succeeded ? "a value" : got.message) << ", expected "
        << (reference.succeeded ? "a value" : reference.message);
}

// Mid-size documents, the same records in each format.
std::string JsonRecords(int count) {
    std::string text = R"({"title":"records","records":[)";
    for (int i = 0; i < count; ++i) {
        text += (i ? "," : "");
        text += R"({"id":)" + std::to_string(i) + R"(,"name":"record \u00e9 )" + std::to_string(i) +
                R"(","score":)" + std::to_string(i * 0.25) +
                R"(,"tags":["a","b",null,true],"delta":-)" + std::to_string(i) + "}";
    }
    return text + "]}";
}

// The anchor d comes before the records because each of them refers back to it. The text ends with
// a newline inside the records list, so a caller can append either another indented item or a new
// top-level key.
std::string YamlRecords(int count) {
    std::string text = "title: records\ndefaults: &d {kind: plain, level: 3}\nrecords:\n";
    for (int i = 0; i < count; ++i) {
        text += "  - id: " + std::to_string(i) + "\n    name: \"record \\u00e9 " +
                std::to_string(i) + "\"\n    score: " + std::to_string(i * 0.25) +
                "\n    tags: [a, b, ~, true]\n    delta: -" + std::to_string(i) +
                "\n    base: *d\n    note: |\n      line one\n      line two\n";
    }
    return text;
}

std::string MessagePackRecords(int count) {
    std::string bytes = "\x82\xA5title\xA7records\xA7records";
    // An array header with a two-byte count, high byte first: 80 records give DC 00 50. The count
    // must fit in 16 bits. Bytes that can be zero are pushed singly, since appending a C string
    // stops at a NUL.
    bytes.push_back('\xDC');
    bytes.push_back(static_cast<char>(count >> 8));
    bytes.push_back(static_cast<char>(count & 0xFF));
    for (int i = 0; i < count; ++i) {
        bytes += "\x85\xA2id";
        bytes.push_back('\xCD');
        bytes.push_back(static_cast<char>(i >> 8));
        bytes.push_back(static_cast<char>(i & 0xFF));
        const std::string name = "record " + std::to_string(i);
        bytes += "\xA4name";
        // The short string form holds the length in its low five bits, so the name must stay under
        // 32 bytes. "record 79" has 9, giving A9.
        bytes.push_back(static_cast<char>(0xA0 | name.size()));
        bytes += name;
        bytes += "\xA5score\xCB";
        double score = i * 0.25;
        unsigned char raw[8];
        // For record 1 the score 0.25 is written as 3F D0 and six zero bytes.
        std::memcpy(raw, &score, 8);
        for (int k = 7; k >= 0; --k) {
            bytes.push_back(static_cast<char>(raw[k]));  // big-endian, on a little-endian host
        }
        // The literals are split because a and b are hex digits and would otherwise be read as
        // part of the escape before them. The same holds for blob below.
        bytes +=
            "\xA4tags\x94\xA1"
            "a\xA1"
            "b\xC0\xC3";
        bytes +=
            "\xA4"
            "blob\xC4\x03xyz";
    }
    return bytes;
}

TEST(ReaderFaultTest, EveryRefusedAllocationThrowsOrLeavesTheSameOutcome) {
    const std::string json = JsonRecords(60);
    const std::string yaml = YamlRecords(40);
    const std::string msgpack = MessagePackRecords(80);
    // The cut falls among the records, so the array and the outer object are both open and one
    // brace cannot close them. The result is 3001 bytes, just above the size asserted below.
    const std::string badJson = JsonRecords(60).substr(0, 3000) + "}";
    // The open bracket comes after 40 complete records, so the read fails with much already built
    // that has to be released.
    const std::string badYaml = YamlRecords(40) + "  - [unclosed\n";
    // Aliases of aliases: again names all twice, and all names d three times, so d is reached six
    // times through it.
    const std::string aliasYaml =
        YamlRecords(30) + "copy: &all [*d, *d, *d]\nagain: [*all, *all]\n";
    struct Row {
        const char* name;
        const std::string* input;
        BindingResult (*read)(const std::string&);
        bool succeeds;
    };
    const Row kRows[] = {
        {"JSON", &json, [](const std::string& s) { return PropertyFromJson(s); }, true},
        {"JSON with a length", &json,
         [](const std::string& s) { return PropertyFromJson(s.data(), s.size()); }, true},
        {"bad JSON", &badJson, [](const std::string& s) { return PropertyFromJson(s); }, false},
        {"MessagePack", &msgpack,
         [](const std::string& s) {
             std::size_t consumed = 0;
             return PropertyFromMessagePack(s.data(), s.size(), &consumed);
         },
         true},
        {"YAML", &yaml, [](const std::string& s) { return PropertyFromYaml(s); }, true},
        {"YAML with aliases", &aliasYaml, [](const std::string& s) { return PropertyFromYaml(s); },
         true},
        {"bad YAML", &badYaml, [](const std::string& s) { return PropertyFromYaml(s); }, false},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ASSERT_GT(row.input->size(), 3000u);
        const auto sweep = TestSupport::SweepAllocationFailures(
            [&](FailureScope& scope) {
                return ReadUnder(scope, [&] { return row.read(*row.input); });
            },
            [&](const Outcome& got, const Outcome& reference, const Refusal& refusal) {
                // Checks the run without refusals against the row, so that a document failing for
                // an unexpected reason cannot pass by merely failing the same way each time.
                EXPECT_EQ(reference.succeeded, row.succeeds) << reference.message;
                ExpectRefusalOrSame(got, reference, refusal);
            });
        // Guards against an empty sweep, which would pass without having refused anything.
        EXPECT_GT(sweep.refusals, 5u);
    }
}

// The same with libyaml's own requests refused: the reader turns libyaml's memory error into
// std::bad_alloc, frees every block libyaml holds, and leaks nothing of its own.
TEST(ReaderFaultTest, EveryRefusedLibyamlAllocationThrowsOrLeavesTheSameOutcome) {
    const std::string inputs[] = {
        YamlRecords(40),
        YamlRecords(20) + "copy: &all [*d, *d]\n",
        YamlRecords(20) + "  - [unclosed\n",
        "%YAML 1.1\n%TAG !e! tag:example.com,2000:\n---\n" + YamlRecords(10) +
            "tagged: !e!thing {a: !!str 1}\n",
    };
    for (const std::string& input : inputs) {
        // The first three inputs begin alike, so the tail identifies them. Each is longer than 30
        // characters, which the subtraction relies on.
        SCOPED_TRACE(input.substr(input.size() - 30));
        const auto read = [&input](std::uint64_t failAt) {
            // Starts each read with zero counts, so liveBlocks afterwards speaks of this read
            // alone. The hook's state then stays readable until the next call.
            g_yaml = YamlHook{};
            g_yaml.counting = true;
            g_yaml.failAt = failAt;
            Outcome outcome;
            BindingResult result;
            try {
                result = PropertyFromYaml(input);
            } catch (const std::bad_alloc&) {
                outcome.threw = true;
            }
            g_yaml.counting = false;
            if (!outcome.threw) {
                outcome.succeeded = result.Succeeded();
                if (!outcome.succeeded) {
                    outcome.message = std::string(result.ErrorMessage());
                } else {
                    outcome.value = BindingProperty(std::move(result.Value()));
                }
            }
            return outcome;
        };
        (void)read(0);  // first use
        const Outcome reference = read(0);
        // Must be taken before the next read, which resets the counter.
        const std::uint64_t total = g_yaml.requests;
        ASSERT_GT(total, 10u) << "libyaml's allocations do not reach this program's functions";
        ASSERT_EQ(g_yaml.liveBlocks, 0);
        ASSERT_FALSE(reference.threw);
        // Relies on the same input making the same requests up to the refused one, so every number
        // from 1 to total is reached; the check of refused below confirms it.
        for (std::uint64_t failAt = 1; failAt <= total; ++failAt) {
            SCOPED_TRACE(failAt);
            // Taken before the inner block, whose end destroys got; otherwise the outcome's own
            // message or tree would count as memory left behind.
            const auto before = TestSupport::HeldMemory::Now();
            {
                const Outcome got = read(failAt);
                EXPECT_TRUE(g_yaml.refused);
                EXPECT_EQ(g_yaml.liveBlocks, 0) << "libyaml blocks left behind";
                EXPECT_TRUE(got.threw || Same(got, reference))
                    << (got.succeeded ? "a value" : got.message);
            }
            EXPECT_EQ(TestSupport::HeldMemory::Now(), before);
            // Stops at the first failing position, as the following ones would likely repeat the
            // same message many times.
            if (::testing::Test::HasFailure()) {
                break;
            }
        }
    }
}

}  // namespace
}  // namespace Brox
