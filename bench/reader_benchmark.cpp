// Throughput and peak heap of the JSON, MessagePack and YAML readers beside their peers.
//
// Inputs are generated deterministically: API-like records (about 2 MB as JSON) and a small
// request body (about 300 bytes as JSON), each written as JSON, MessagePack and YAML from the
// same logical data. Every timed iteration parses the input into its reader's tree and
// destroys the tree again; peers do the same with their own trees (libyaml's event loop builds
// none).
//
// Peak heap is measured outside the timed loops with the counting allocator: a baseline is set
// before each measurement, and the property heap's pages (which come from the operating system
// in regions, not from the counting allocator) are added at their high point, just before the
// tree is destroyed.
//
// References without targets split our readers' time: RapidJSON's event reader with a handler
// that keeps nothing (tokenizing alone), our JSON handler fed from recorded events (building the
// tree alone), msgpack-cxx's parser with a null visitor, and the length-bounded JSON form. The
// "split" lines print them beside the whole reader.
//
// Page utilisation (large input): the bytes of the cells in use on the tree's pages over the
// bytes of the pages it holds, read while the tree is at its largest.
//
// The price of the page source's rule on small bodies: a small tree needs a page or a few, the
// source reserves a region for them and gives it back as soon as the tree is destroyed, once
// per parse. "regions/small/cycle" does exactly that page-source work alone (the pages a small
// tree holds taken, one word written on each, returned, with no other region held) and the
// "regions" line prints its share of each small reader's time, and each small ratio with that
// share taken out, beside the ratio itself (which includes it, as every parse pays it).
//
// The program ends with one line per target, computed from the medians of this run:
//   ratio NAME: X.XX (target >= Y)
// Throughput ratios are peer time / our time, for both inputs; "well ahead of yaml-cpp" is
// taken as twice its throughput. Heap lines (large JSON and YAML input) are 5 / (our peak bytes
// per input byte), so 1.00 or more meets the budget of five heap bytes per input byte; large
// MessagePack is denser than the tree's fixed cells, so its figure is printed without a target.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/internal/bench_support.h"
#include "binding/binding_result.h"
#include "binding/page_source.h"
#include "binding/property.h"
#include "core/memory/counting_allocator.h"
#include "formats/internal/json_handler.h"
#include "formats/json_reader.h"
#include "formats/message_pack_reader.h"
#include "formats/yaml_reader.h"

#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <yaml-cpp/yaml.h>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>

namespace {

// ---- deterministic input generation ---------------------------------------------------------

// splitmix64: the same sequence on every platform and standard library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Next() % bound); }
    bool Coin() { return (Next() & 1) != 0; }
    template <std::size_t N>
    const char* Pick(const char* const (&words)[N]) {
        return words[Below(N)];
    }

private:
    std::uint64_t state_;
};

constexpr const char* kFirstNames[] = {"Ada",     "Linus",    "Grace",   "Ken",
                                       "Barbara", "Dennis",   "Edsger",  "Frances",
                                       "Alan",    "Margaret", "Niklaus", "Radia"};
constexpr const char* kLastNames[] = {"Lovelace", "Torvalds", "Hopper",   "Thompson",
                                      "Liskov",   "Ritchie",  "Dijkstra", "Allen",
                                      "Turing",   "Hamilton", "Wirth",    "Perlman"};
constexpr const char* kCities[] = {"Stockholm", "Lisbon", "Montreal", "Osaka",
                                   "Nairobi",   "Lima",   "Dublin",   "Tallinn"};
constexpr const char* kCountries[] = {"SE", "PT", "CA", "JP", "KE", "PE", "IE", "EE"};
constexpr const char* kTags[] = {"premium", "beta",    "verified", "legacy",
                                 "support", "partner", "trial",    "staff"};
constexpr const char* kStatuses[] = {"pending", "paid", "shipped", "delivered", "refunded"};
constexpr const char* kCurrencies[] = {"EUR", "USD", "SEK", "JPY"};
constexpr const char* kThemes[] = {"dark", "light", "system"};
constexpr const char* kLanguages[] = {"en-US", "sv-SE", "pt-PT", "ja-JP", "fr-CA"};

std::string HexId(Random& random) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            id += '-';
        }
        id += kHex[random.Below(16)];
    }
    return id;
}

std::string Timestamp(Random& random) {
    char text[32];
    std::snprintf(text, sizeof text, "2023-%02u-%02uT%02u:%02u:%02uZ", random.Below(12) + 1,
                  random.Below(28) + 1, random.Below(24), random.Below(60), random.Below(60));
    return text;
}

// A quarter-step amount, exactly representable, so that every format carries the same double.
double Amount(Random& random, std::uint32_t wholeBound) {
    return random.Below(wholeBound) + random.Below(4) * 0.25;
}

nlohmann::json MakeRecord(Random& random, int index) {
    nlohmann::json record;
    const char* first = random.Pick(kFirstNames);
    const char* last = random.Pick(kLastNames);
    record["id"] = 100000 + index;
    record["uuid"] = HexId(random);
    record["name"] = std::string(first) + " " + last;
    record["email"] = std::string(first) + "." + last + "@example.com";
    record["active"] = random.Coin();
    record["score"] = Amount(random, 100);
    record["balance"] = static_cast<std::int64_t>(random.Below(200000)) - 100000;
    record["createdAt"] = Timestamp(random);
    nlohmann::json tags = nlohmann::json::array();
    for (std::uint32_t i = random.Below(5); i > 0; --i) {
        tags.push_back(random.Pick(kTags));
    }
    record["tags"] = tags;
    std::uint32_t city = random.Below(8);
    record["address"] = {{"street", std::to_string(random.Below(300) + 1) + " Main Street"},
                         {"city", kCities[city]},
                         {"postalCode", std::to_string(10000 + random.Below(90000))},
                         {"country", kCountries[city]},
                         {"geo", {{"lat", Amount(random, 90)}, {"lon", -Amount(random, 180)}}}};
    nlohmann::json orders = nlohmann::json::array();
    for (std::uint32_t i = random.Below(5); i > 0; --i) {
        orders.push_back({{"orderId", random.Below(1000000000)},
                          {"amount", Amount(random, 500)},
                          {"currency", random.Pick(kCurrencies)},
                          {"items", random.Below(9) + 1},
                          {"status", random.Pick(kStatuses)},
                          {"placedAt", Timestamp(random)}});
    }
    record["orders"] = orders;
    record["preferences"] = {{"newsletter", random.Coin()},
                             {"theme", random.Pick(kThemes)},
                             {"language", random.Pick(kLanguages)}};
    record["manager"] =
        random.Coin() ? nlohmann::json(100000 + random.Below(index + 1)) : nlohmann::json(nullptr);
    return record;
}

// A page of records whose compact JSON is at least `jsonBytes` long.
nlohmann::json MakeRecords(std::size_t jsonBytes) {
    Random random(0x5EED0001);
    nlohmann::json items = nlohmann::json::array();
    std::size_t size = 0;
    int index = 0;
    while (size < jsonBytes) {
        items.push_back(MakeRecord(random, index++));
        size += items.back().dump().size() + 1;
    }
    return {{"page", 1}, {"pageSize", index}, {"total", index}, {"items", items}};
}

nlohmann::json MakeRequestBody() {
    return {{"requestId", "3f2a9c1e-7b4d-4e8a-9f61-2c5d8e0b7a13"},
            {"action", "updateSettings"},
            {"user", {{"id", 48213}, {"name", "Grace Hopper"}, {"roles", {"admin", "editor"}}}},
            {"settings",
             {{"volume", 0.75},
              {"notifications", true},
              {"language", "en-US"},
              {"maxItems", 50},
              {"offset", -12}}},
            {"timestamp", 1700000000},
            {"tags", {"alpha", "beta", "gamma"}},
            {"retry", nullptr}};
}

// ---- a small block-style YAML writer ---------------------------------------------------------

bool IsPlainSafe(const std::string& text) {
    static const char* const kWords[] = {"true", "false", "null", "yes",   "no",   "on", "off",
                                         "y",    "n",     "True", "False", "Null", "~"};
    if (text.empty()) {
        return false;
    }
    for (const char* word : kWords) {
        if (text == word) {
            return false;
        }
    }
    char c0 = text[0];
    if (!((c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z'))) {
        return false;
    }
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == ' ' || c == '.' || c == '-' || c == '_' || c == '@';
        if (!ok) {
            return false;
        }
    }
    return text.back() != ' ';
}

void WriteYamlScalar(const nlohmann::json& value, std::string& out) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        out += IsPlainSafe(text) ? text : value.dump();  // JSON escapes are valid in "..."
    } else {
        out += value.dump();  // null, true/false, integers and doubles read the same in YAML
    }
}

void WriteYamlSequence(const nlohmann::json& sequence, int indent, std::string& out);

void WriteYamlMapping(const nlohmann::json& mapping, int indent, bool firstInline,
                      std::string& out) {
    bool first = true;
    for (const auto& [key, value] : mapping.items()) {
        if (!(first && firstInline)) {
            out.append(indent, ' ');
        }
        first = false;
        out += key;
        out += ':';
        if (value.is_object() && !value.empty()) {
            out += '\n';
            WriteYamlMapping(value, indent + 2, false, out);
        } else if (value.is_array() && !value.empty()) {
            out += '\n';
            WriteYamlSequence(value, indent, out);
        } else {
            out += ' ';
            if (value.is_object()) {
                out += "{}";
            } else if (value.is_array()) {
                out += "[]";
            } else {
                WriteYamlScalar(value, out);
            }
            out += '\n';
        }
    }
}

void WriteYamlSequence(const nlohmann::json& sequence, int indent, std::string& out) {
    for (const auto& item : sequence) {
        out.append(indent, ' ');
        out += "- ";
        if (item.is_object() && !item.empty()) {
            WriteYamlMapping(item, indent + 2, true, out);
        } else if (item.is_array() && !item.empty()) {
            out += '\n';
            WriteYamlSequence(item, indent + 2, out);
        } else {
            WriteYamlScalar(item, out);
            out += '\n';
        }
    }
}

std::string ToYaml(const nlohmann::json& value) {
    std::string out;
    WriteYamlMapping(value, 0, false, out);
    return out;
}

// ---- the inputs ------------------------------------------------------------------------------

struct Input {
    std::string json;
    std::vector<std::uint8_t> messagePack;
    std::string yaml;
};

Input MakeInput(const nlohmann::json& data) {
    return {data.dump(), nlohmann::json::to_msgpack(data), ToYaml(data)};
}

const Input& LargeInput() {
    static const Input input = MakeInput(MakeRecords(2 * 1000 * 1000));
    return input;
}

const Input& SmallInput() {
    static const Input input = MakeInput(MakeRequestBody());
    return input;
}

// ---- the readers and their peers ------------------------------------------------------------

// RapidJSON with its memory routed through the counting allocator, for the heap figure only;
// the timed peer is the plain rapidjson::Document.
struct CountingRapidJsonAllocator {
    [[maybe_unused]] static const bool kNeedFree = true;
    void* Malloc(std::size_t size) { return size ? Brox::Memory::Allocate(size) : nullptr; }
    void* Realloc(void* block, std::size_t, std::size_t size) {
        if (size == 0) {
            Brox::Memory::Free(block);
            return nullptr;
        }
        return Brox::Memory::Reallocate(block, size);
    }
    static void Free(void* block) { Brox::Memory::Free(block); }
};
using CountedDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>,
                               rapidjson::MemoryPoolAllocator<CountingRapidJsonAllocator>,
                               CountingRapidJsonAllocator>;

bool ParseBroxJson(const Input& input) {
    Brox::BindingResult result = Brox::PropertyFromJson(input.json);
    benchmark::DoNotOptimize(result);
    return result.Succeeded();
}

bool ParseRapidJson(const Input& input) {
    rapidjson::Document document;
    document.Parse(input.json.c_str());
    benchmark::DoNotOptimize(document);
    return !document.HasParseError();
}

bool ParseNlohmannJson(const Input& input) {
    nlohmann::json value = nlohmann::json::parse(input.json);
    benchmark::DoNotOptimize(value);
    return !value.is_null();
}

bool ParseBroxMessagePack(const Input& input) {
    std::size_t consumed = 0;
    Brox::BindingResult result = Brox::PropertyFromMessagePack(input.messagePack.data(),
                                                               input.messagePack.size(), &consumed);
    benchmark::DoNotOptimize(result);
    return result.Succeeded() && consumed == input.messagePack.size();
}

bool ParseMsgpackCxx(const Input& input) {
    msgpack::object_handle handle = msgpack::unpack(
        reinterpret_cast<const char*>(input.messagePack.data()), input.messagePack.size());
    benchmark::DoNotOptimize(handle);
    return handle.get().type == msgpack::type::MAP;
}

bool ParseNlohmannMessagePack(const Input& input) {
    nlohmann::json value = nlohmann::json::from_msgpack(input.messagePack);
    benchmark::DoNotOptimize(value);
    return value.is_object();
}

bool ParseBroxYaml(const Input& input) {
    Brox::BindingResult result = Brox::PropertyFromYaml(std::string_view(input.yaml));
    benchmark::DoNotOptimize(result);
    return result.Succeeded();
}

bool ParseLibyamlEvents(const Input& input) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) {
        return false;
    }
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(input.yaml.data()),
                                 input.yaml.size());
    bool ok = true;
    for (;;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            ok = false;
            break;
        }
        bool end = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
        if (end) {
            break;
        }
    }
    yaml_parser_delete(&parser);
    return ok;
}

bool ParseYamlCpp(const Input& input) {
    YAML::Node node = YAML::Load(input.yaml);
    benchmark::DoNotOptimize(node);
    return node.IsMap();
}

// ---- references that split a reader's time (no targets) ---------------------------------------

// Our JSON reader's text form bounded by a length instead of a NUL (the remoting form).
bool ParseBroxJsonWithLength(const Input& input) {
    Brox::BindingResult result = Brox::PropertyFromJson(input.json.data(), input.json.size());
    benchmark::DoNotOptimize(result);
    return result.Succeeded();
}

// RapidJSON's event reader with a handler that keeps nothing: the tokenizing share of our JSON
// reader.
bool TokenizeRapidJson(const Input& input) {
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::StringStream stream(input.json.c_str());
    return !reader.Parse(stream, handler).IsError();
}

// msgpack-cxx's parser with a visitor that keeps nothing: the cost of walking the bytes.
bool TokenizeMsgpackCxx(const Input& input) {
    msgpack::null_visitor visitor;
    return msgpack::parse(reinterpret_cast<const char*>(input.messagePack.data()),
                          input.messagePack.size(), visitor);
}

// The JSON reader's events recorded once and replayed into our handler: the tree-building share
// of our JSON reader, without tokenizing.
class RecordedJsonEvents {
public:
    explicit RecordedJsonEvents(const std::string& json) {
        rapidjson::Reader reader;
        rapidjson::StringStream stream(json.c_str());
        reader.Parse(stream, *this);
    }
    bool Replay(Brox::BindingJsonReader& handler) const {
        for (const Event& e : events_) {
            const char* text = texts_.data() + e.offset;
            bool ok = true;
            switch (e.type) {
                case kNull:
                    ok = handler.Null();
                    break;
                case kBool:
                    ok = handler.Bool(e.number != 0);
                    break;
                case kInt:
                    ok = handler.Int64(static_cast<std::int64_t>(e.number));
                    break;
                case kUint:
                    ok = handler.Uint64(e.number);
                    break;
                case kDouble:
                    ok = handler.Double(e.real);
                    break;
                case kString:
                    ok = handler.String(text, e.length, true);
                    break;
                case kKey:
                    ok = handler.Key(text, e.length, true);
                    break;
                case kStartObject:
                    ok = handler.StartObject();
                    break;
                case kEndObject:
                    ok = handler.EndObject(0);
                    break;
                case kStartArray:
                    ok = handler.StartArray();
                    break;
                case kEndArray:
                    ok = handler.EndArray(0);
                    break;
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    // RapidJSON's handler contract, recording.
    bool Null() { return Add(kNull); }
    bool Bool(bool b) { return Add(kBool, b ? 1 : 0); }
    bool Int(int i) { return Add(kInt, static_cast<std::uint64_t>(std::int64_t{i})); }
    bool Uint(unsigned u) { return Add(kUint, u); }
    bool Int64(std::int64_t i) { return Add(kInt, static_cast<std::uint64_t>(i)); }
    bool Uint64(std::uint64_t u) { return Add(kUint, u); }
    bool Double(double d) {
        events_.push_back({kDouble, 0, 0, 0, d});
        return true;
    }
    bool RawNumber(const char*, unsigned, bool) { return false; }
    bool String(const char* s, unsigned n, bool) { return AddText(kString, s, n); }
    bool Key(const char* s, unsigned n, bool) { return AddText(kKey, s, n); }
    bool StartObject() { return Add(kStartObject); }
    bool EndObject(unsigned) { return Add(kEndObject); }
    bool StartArray() { return Add(kStartArray); }
    bool EndArray(unsigned) { return Add(kEndArray); }

private:
    enum Type : std::uint8_t {
        kNull,
        kBool,
        kInt,
        kUint,
        kDouble,
        kString,
        kKey,
        kStartObject,
        kEndObject,
        kStartArray,
        kEndArray
    };
    struct Event {
        Type type;
        unsigned length;
        std::size_t offset;
        std::uint64_t number;
        double real;
    };
    bool Add(Type type, std::uint64_t number = 0) {
        events_.push_back({type, 0, 0, number, 0.0});
        return true;
    }
    bool AddText(Type type, const char* s, unsigned n) {
        events_.push_back({type, n, texts_.size(), 0, 0.0});
        texts_.append(s, n);
        texts_.push_back('\0');
        return true;
    }
    std::vector<Event> events_;
    std::string texts_;
};

bool BuildBroxTreeFromEvents(const Input& input) {
    static std::map<const Input*, RecordedJsonEvents> recordings;
    auto it = recordings.find(&input);
    if (it == recordings.end()) {
        it = recordings.emplace(&input, input.json).first;
    }
    Brox::BindingResult result;
    Brox::BindingJsonReader handler(result);
    bool ok = it->second.Replay(handler);
    benchmark::DoNotOptimize(result);
    return ok;
}

struct Reader {
    const char* name;    // "brox", or the peer's name
    const char* format;  // "json", "msgpack", "yaml"
    bool (*parse)(const Input&);
    std::size_t Bytes(const Input& input) const {
        std::string f = format;
        return f == "json"      ? input.json.size()
               : f == "msgpack" ? input.messagePack.size()
                                : input.yaml.size();
    }
};

const std::vector<Reader>& Readers() {
    static const std::vector<Reader> readers = {
        {"brox", "json", ParseBroxJson},
        {"rapidjson_document", "json", ParseRapidJson},
        {"nlohmann", "json", ParseNlohmannJson},
        {"brox", "msgpack", ParseBroxMessagePack},
        {"msgpack_cxx", "msgpack", ParseMsgpackCxx},
        {"nlohmann", "msgpack", ParseNlohmannMessagePack},
        {"brox", "yaml", ParseBroxYaml},
        {"libyaml_events", "yaml", ParseLibyamlEvents},
        {"yaml_cpp", "yaml", ParseYamlCpp},
        // references
        {"brox_length_bounded", "json", ParseBroxJsonWithLength},
        {"rapidjson_tokenize_only", "json", TokenizeRapidJson},
        {"brox_tree_from_recorded_events", "json", BuildBroxTreeFromEvents},
        {"msgpack_cxx_tokenize_only", "msgpack", TokenizeMsgpackCxx},
    };
    return readers;
}

struct NamedInput {
    const char* name;
    const Input& (*get)();
};
constexpr NamedInput kInputs[] = {{"large", LargeInput}, {"small", SmallInput}};

std::string BenchmarkName(const Reader& reader, const char* input) {
    return std::string(reader.format) + "/" + input + "/" + reader.name;
}

// ---- peak heap --------------------------------------------------------------------------------

struct HeapFigure {
    std::uint64_t countedPeak;  // counting allocator, above the baseline
    std::uint64_t regionBytes;  // property-heap regions held at the tree's high point
    std::size_t pagesHeld;      // the tree's pages at its high point
    std::size_t pageCellBytes;  // bytes of the cells in use on those pages
};

// Each measurement keeps the tree alive up to the point of its high water mark: the parse
// function builds and destroys its tree, so the regions and pages are read by the variant that
// keeps the result.
template <typename Build>
HeapFigure MeasureHeap(Build build) {
    auto& counters = Brox::Memory::Counters();
    std::uint64_t baseline = Brox::Memory::ReadCounters().LiveBytes();
    counters.peakLiveBytes.store(baseline);
    std::size_t regionsBefore = Brox::BindingPageSource::Instance().ReadStatistics().regionsHeld;
    std::size_t regionsAtPeak = regionsBefore;
    std::size_t pages = 0;
    std::size_t cellBytes = 0;
    build([&](const Brox::BindingProperty* root) {
        regionsAtPeak = Brox::BindingPageSource::Instance().ReadStatistics().regionsHeld;
        if (root != nullptr && root->Heap() != nullptr) {
            pages = root->Heap()->PagesHeld();
            cellBytes = root->Heap()->PageCellBytes();
        }
    });
    std::uint64_t peak = Brox::Memory::ReadCounters().peakLiveBytes - baseline;
    std::size_t regions = regionsAtPeak > regionsBefore ? regionsAtPeak - regionsBefore : 0;
    return {peak, regions * Brox::BindingPageSource::kRegionSize, pages, cellBytes};
}

HeapFigure HeapOf(const Reader& reader, const Input& input) {
    std::string format = reader.format;
    std::string name = reader.name;
    if (name == "brox" && format == "json") {
        return MeasureHeap([&](auto atPeak) {
            Brox::BindingResult result = Brox::PropertyFromJson(input.json);
            atPeak(&result.Value());
        });
    }
    if (name == "brox" && format == "msgpack") {
        return MeasureHeap([&](auto atPeak) {
            std::size_t consumed = 0;
            Brox::BindingResult result = Brox::PropertyFromMessagePack(
                input.messagePack.data(), input.messagePack.size(), &consumed);
            atPeak(&result.Value());
        });
    }
    if (name == "brox" && format == "yaml") {
        return MeasureHeap([&](auto atPeak) {
            Brox::BindingResult result = Brox::PropertyFromYaml(std::string_view(input.yaml));
            atPeak(&result.Value());
        });
    }
    if (name == "rapidjson_document") {
        return MeasureHeap([&](auto atPeak) {
            CountedDocument document;
            document.Parse(input.json.c_str());
            atPeak(nullptr);
        });
    }
    return {0, 0, 0, 0};
}

// The page-source work of one small parse alone: the pages its tree holds taken, one word
// written on each (the tree's first touch), given back; with no other region held, the first
// page reserves a region and the last one releases it.
void RegionCycle(benchmark::State& state) {
    const auto pages = static_cast<std::size_t>(state.range(0));
    Brox::BindingPageSource& source = Brox::BindingPageSource::Instance();
    void* taken[Brox::BindingPageSource::kPagesPerRegion] = {};
    for (auto _ : state) {
        for (std::size_t i = 0; i < pages; ++i) {
            taken[i] = source.TakePage();
            *static_cast<volatile std::uint64_t*>(taken[i]) = i;
        }
        for (std::size_t i = pages; i-- > 0;) {
            source.ReturnPage(taken[i]);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const NamedInput& input : kInputs) {
        const Input& data = input.get();
        std::printf("input %s: json %zu bytes, msgpack %zu bytes, yaml %zu bytes\n", input.name,
                    data.json.size(), data.messagePack.size(), data.yaml.size());
        for (const Reader& reader : Readers()) {
            if (!reader.parse(data)) {
                std::fprintf(stderr, "%s failed to read its input\n",
                             BenchmarkName(reader, input.name).c_str());
                return 1;
            }
        }
    }

    for (const NamedInput& input : kInputs) {
        for (const Reader& reader : Readers()) {
            const Input& data = input.get();
            std::size_t bytes = reader.Bytes(data);
            benchmark::RegisterBenchmark(
                BenchmarkName(reader, input.name).c_str(),
                [&reader, &data, bytes](benchmark::State& state) {
                    for (auto _ : state) {
                        benchmark::DoNotOptimize(reader.parse(data));
                    }
                    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
                })
                ->Unit(benchmark::kMicrosecond);
        }
    }

    // The pages a small tree holds (the same for the three formats of the same data).
    const HeapFigure smallTree = HeapOf(Readers().front(), SmallInput());
    const std::size_t smallPages = std::max<std::size_t>(smallTree.pagesHeld, 1);
    benchmark::RegisterBenchmark("regions/small/cycle", RegionCycle)
        ->Arg(static_cast<std::int64_t>(smallPages))
        ->Unit(benchmark::kMicrosecond);

    // Five repetitions with the library's own minimum time, unless the command line says otherwise.
    const Brox::Bench::Medians medians =
        Brox::Bench::RunBenchmarks(argc, argv, {.repetitions = 5, .minTime = {}});

    // Peak heap per input byte.
    std::map<std::string, double> heapPerByte;
    std::map<std::string, double> pageUtilisation;
    for (const NamedInput& input : kInputs) {
        const Input& data = input.get();
        for (const Reader& reader : Readers()) {
            std::string name = reader.name;
            if (name != "brox" && name != "rapidjson_document") {
                continue;
            }
            HeapFigure figure = HeapOf(reader, data);
            double perByte = static_cast<double>(figure.countedPeak + figure.regionBytes) /
                             static_cast<double>(reader.Bytes(data));
            heapPerByte[BenchmarkName(reader, input.name)] = perByte;
            std::printf("heap %s: %.2f bytes per input byte (%llu counted + %llu in regions)",
                        BenchmarkName(reader, input.name).c_str(), perByte,
                        static_cast<unsigned long long>(figure.countedPeak),
                        static_cast<unsigned long long>(figure.regionBytes));
            if (figure.pagesHeld != 0) {
                const double utilisation =
                    static_cast<double>(figure.pageCellBytes) /
                    static_cast<double>(figure.pagesHeld * Brox::BindingPageSource::kPageSize);
                pageUtilisation[BenchmarkName(reader, input.name)] = utilisation;
                std::printf("; %zu pages, %.3f of their bytes in live cells", figure.pagesHeld,
                            utilisation);
            }
            std::printf("\n");
        }
    }

    // Where our readers' time goes: tokenizing alone and building the tree alone.
    for (const NamedInput& input : kInputs) {
        std::string json = std::string("json/") + input.name + "/";
        std::string msgpack = std::string("msgpack/") + input.name + "/";
        double whole = medians.Median(json + "brox");
        if (whole > 0.0) {
            std::printf(
                "split %s: reader %.1f us = tokenizing (RapidJSON, no tree) %.1f us + building "
                "the tree from recorded events %.1f us; length-bounded form %.1f us\n",
                json.c_str(), whole, medians.Median(json + "rapidjson_tokenize_only"),
                medians.Median(json + "brox_tree_from_recorded_events"),
                medians.Median(json + "brox_length_bounded"));
        }
        whole = medians.Median(msgpack + "brox");
        if (whole > 0.0) {
            std::printf(
                "split %s: reader %.1f us; walking the bytes (msgpack-cxx, no tree) %.1f us\n",
                msgpack.c_str(), whole, medians.Median(msgpack + "msgpack_cxx_tokenize_only"));
        }
    }

    // The page source's rule on small bodies: its share of each reader's time.
    const double cycle = medians.Median("regions/small/cycle/" + std::to_string(smallPages));
    if (cycle > 0.0) {
        std::printf(
            "regions small: taking %zu pages from a fresh region and giving it back: %.2f us "
            "per parse;",
            smallPages, cycle);
        static constexpr const char* kSmallPeers[][2] = {
            {"json", "rapidjson_document"}, {"msgpack", "msgpack_cxx"}, {"yaml", "libyaml_events"}};
        for (const auto& [format, peer] : kSmallPeers) {
            const std::string base = std::string(format) + "/small/";
            const double ours = medians.Median(base + "brox");
            const double theirs = medians.Median(base + peer);
            if (ours > cycle && theirs > 0.0) {
                std::printf(" %s %.0f%% of the reader's time (ratio %.2f, %.2f without it)", format,
                            100.0 * cycle / ours, theirs / ours, theirs / (ours - cycle));
            }
        }
        std::printf("\n");
    }

    struct Target {
        const char* ratio;
        const char* format;
        const char* peer;
        const char* target;       // for the large input
        const char* smallTarget;  // for the small request body
    };
    static constexpr Target kTargets[] = {
        {"vs_rapidjson_document", "json", "rapidjson_document", "0.60", "0.30"},
        {"vs_nlohmann", "json", "nlohmann", "4.00", "4.00"},
        {"vs_msgpack_cxx", "msgpack", "msgpack_cxx", "0.45", "0.25"},
        {"vs_nlohmann", "msgpack", "nlohmann", "5.00", "5.00"},
        {"vs_libyaml_events", "yaml", "libyaml_events", "0.75", "0.60"},
        {"vs_yaml_cpp", "yaml", "yaml_cpp", "2.00", "2.00"},
    };
    for (const NamedInput& input : kInputs) {
        const bool small = std::string(input.name) == "small";
        for (const Target& target : kTargets) {
            std::string base = std::string(target.format) + "/" + input.name + "/";
            double ours = medians.Median(base + "brox");
            double peer = medians.Median(base + target.peer);
            if (!(ours > 0.0 && peer > 0.0)) {
                continue;  // filtered out on the command line
            }
            std::string name = std::string(target.format) + "_" + input.name + "_" + target.ratio;
            Brox::Bench::PrintRatio(name, peer / ours, small ? target.smallTarget : target.target);
        }
    }
    // The heap budget applies to the large JSON and YAML input: a small tree's figure is
    // dominated by the page source's first 64 KiB region and by fixed per-tree costs, and
    // MessagePack input is denser than the tree's fixed cells.
    for (const char* format : {"json", "yaml"}) {
        auto it = heapPerByte.find(std::string(format) + "/large/brox");
        if (it == heapPerByte.end() || it->second <= 0.0) {
            continue;
        }
        std::string name = std::string(format) + "_large_heap_within_5_bytes_per_input_byte";
        Brox::Bench::PrintRatio(name, 5.0 / it->second, "1.00");
    }
    for (const char* format : {"json", "msgpack", "yaml"}) {
        auto it = pageUtilisation.find(std::string(format) + "/large/brox");
        if (it != pageUtilisation.end()) {
            Brox::Bench::PrintRatio(std::string(format) + "_large_page_utilisation", it->second,
                                    "0.85");
        }
    }
    return 0;
}
