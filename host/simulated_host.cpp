/*
 * Plays the host side of the plugin interface in one process: it hands out a table of C entry
 * points, answers requests from prepared resources, keeps subscriptions and scheduled calls, and
 * calls the plugin back. Each table entry finds its host from the table pointer, flags calls made
 * after Shutdown and turns exceptions into records. What happens, broken rules included, is
 * appended to one activity list. Responses and streams handed out stay tracked until released.
 * Event callbacks, scheduled calls and endpoint callbacks run inside a PluginFrame, so a Shutdown
 * in mid-call puts the release check off until the outermost frame ends.
 */
#include "host/simulated_host.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "binding/binding_result.h"
#include "core/memory/counting_allocator.h"
#include "formats/json_reader.h"
#include "host/channel_names.h"
#include "remoting/host_response.h"
#include "remoting/host_value_conversion.h"

namespace Brox::Host {

// ---- the process-wide index of responses the hosts filled ---------------------------------
//
// A response release function receives only the response, so the hosts register the address of
// every response they fill here. Released records stay listed (marked) until the address is
// filled again or their host goes away, so a second release reaches its host's check.
namespace {

// Shared by all hosts of the process, so the mutex is held for each access to the two containers.
// The key is the address of a record the plugin supplies; when another host fills the same
// address, the later one becomes its owner.
struct ResponseIndex {
    std::mutex mutex;
    std::map<const HostResponse*, SimulatedHost*> owners;
    std::vector<SimulatedHost*> hosts;  // alive, in creation order
};

ResponseIndex& Index() {
    // The language makes the initialization of a static local thread-safe, so the first caller
    // needs no lock of its own.
    static ResponseIndex* index = new ResponseIndex;  // never destroyed: used until exit
    return *index;
}

// For an address that no host filled, the newest living host is returned, so that the stray
// release is still recorded somewhere. The result is null only when the address is unknown and no
// host is alive.
SimulatedHost* ResponseOwner(const HostResponse* response) {
    ResponseIndex& index = Index();
    std::lock_guard lock(index.mutex);
    auto found = index.owners.find(response);
    if (found != index.owners.end()) {
        return found->second;
    }
    return index.hosts.empty() ? nullptr : index.hosts.back();
}

const char* const kEmptyText = "";

// Gives the text used in records and compared by interruption rules: the caller's own name for
// Other (empty when null), the known name for a known code, and otherwise the number, so a code 77
// without a name becomes "method 77".
std::string MethodText(uint32_t code, const char* methodName) {
    if (code == static_cast<uint32_t>(HttpMethod::Other)) {
        return methodName != nullptr ? methodName : "";
    }
    const char* name = HttpMethodName(HttpMethodFromHost(code));
    return *name != '\0' ? name : "method " + std::to_string(code);
}

// Bytes outside the accepted set become "%" and two upper-case hex digits. "&" and "=" are among
// them, which keeps query pairs apart: the value "a&b" becomes "a%26b".
std::string PercentEncode(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // The loop variable must be unsigned: isalnum is undefined for negative values other than EOF,
    // and a negative c >> 4 would index in front of the digit table.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/' ||
            c == ':' || c == ',') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return encoded;
}

// Whether `path` matches a route template: "{name}" stands for one path segment (no "/"),
// "{+name}" for any text, "{#name}" for "#" and any text; everything else stands for itself.
bool MatchTemplate(std::string_view pattern, std::string_view path) {
    // A used-up pattern matches only a used-up path, so the recursion tests the whole path and not
    // just a beginning of it.
    if (pattern.empty()) {
        return path.empty();
    }
    if (pattern.front() != '{') {
        // Literal text up to the next brace is compared in one step. Without a brace, substr with
        // npos takes the whole remaining pattern as the literal.
        const std::size_t brace = pattern.find('{');
        const std::string_view literal = pattern.substr(0, brace);
        if (path.substr(0, literal.size()) != literal) {
            return false;
        }
        return MatchTemplate(
            brace == std::string_view::npos ? std::string_view{} : pattern.substr(brace),
            path.substr(literal.size()));
    }
    const std::size_t close = pattern.find('}');
    if (close == std::string_view::npos) {
        return path.empty();  // an expression left open adds nothing
    }
    // The character after the brace selects the form. For "{}" close is 1 and pattern[1] would be
    // the closing brace itself, hence the test for close > 1.
    const char form = close > 1 ? pattern[1] : '\0';
    const std::string_view rest = pattern.substr(close + 1);
    std::size_t start = 0;
    std::size_t limit = path.size();
    if (form == '#') {
        if (path.empty() || path.front() != '#') {
            return false;
        }
        // The variable takes at least the "#" itself; the text after it may be empty.
        start = 1;
    } else if (form != '+') {
        const std::size_t slash = path.find('/');
        limit = slash == std::string_view::npos ? path.size() : slash;
    }
    // Tries the longest stretch first and shortens it until the rest matches. With "{x}/c" against
    // "bb/c" the limit is 2, and end = 2 leaves "/c", which matches. The body runs down to end ==
    // start, so a variable may stand for empty text, and it never sees an end below start.
    for (std::size_t end = limit + 1; end-- > start;) {
        if (MatchTemplate(rest, path.substr(end))) {
            return true;
        }
    }
    return false;
}

}  // namespace

// A stream the host hands to the plugin in a response.
struct SimulatedHost::HostStream {
    // The stream functions get only the object, so this pointer is their way back to the host. The
    // host deletes its streams in its destructor and therefore outlives them.
    SimulatedHost* owner = nullptr;
    std::vector<std::string> chunks;
    std::size_t next = 0;    // chunk being delivered
    std::size_t offset = 0;  // bytes of it delivered
    int reads = 0;
    // Zero-based number of the read that is to fail; -1 never equals the read counter, so no read
    // fails.
    int failAtRead = -1;
    // A released stream stays allocated until the host goes, so that a later read or a second
    // release finds a valid object and can be recorded.
    bool released = false;
    std::string what;
};

// ---- construction ----------------------------------------------------------------------------

SimulatedHost::SimulatedHost(uint32_t hostContext) {
    block_.table.SendRequest = &SendRequestEntry;
    block_.table.Entry1 = &Entry1;
    block_.table.FireEvent = &FireEventEntry;
    block_.table.SubscribeEvent = &SubscribeEntry;
    block_.table.UnsubscribeEvent = &UnsubscribeEntry;
    block_.table.ScheduleCall = &ScheduleCallEntry;
    block_.table.Yield = &YieldEntry;
    block_.table.EnterWait = &EnterWaitEntry;
    block_.table.LeaveWait = &LeaveWaitEntry;
    block_.table.WriteLog = &WriteLogEntry;
    block_.owner = this;
    services_.table = &block_.table;
    services_.hostContext = hostContext;
    ResponseIndex& index = Index();
    std::lock_guard lock(index.mutex);
    // The last host in this list receives releases of unknown responses, so the order of
    // construction matters.
    index.hosts.push_back(this);
}

SimulatedHost::~SimulatedHost() {
    {
        // The host leaves the index before anything is freed, so that ResponseOwner cannot lead a
        // release to an object that is being destroyed.
        ResponseIndex& index = Index();
        std::lock_guard lock(index.mutex);
        std::erase(index.hosts, this);
        for (auto it = index.owners.begin(); it != index.owners.end();) {
            // erase returns the iterator after the removed element; incrementing the erased one
            // would be invalid.
            it = it->second == this ? index.owners.erase(it) : std::next(it);
        }
    }
    // What the plugin never released is the host's memory all the same (the index no longer
    // lists this host's responses).
    for (auto& [response, entry] : outstanding_) {
        // Only the host's own entry is used here. The response record is the plugin's memory and
        // may no longer exist.
        FreeOutstanding(entry);
    }
    for (HostStream* stream : ownedStreams_) {
        delete stream;
    }
}

const HostTable* SimulatedHost::Table() const noexcept {
    return &block_.table;
}

HostServices* SimulatedHost::Services() noexcept {
    return &services_;
}

// The plugin passes back nothing but the table's address. The cast relies on the table standing at
// the very start of its TableBlock, so a member placed in front of it would make owner read the
// wrong bytes. A null table gives null, and the entries then return without acting.
SimulatedHost* SimulatedHost::Owner(const HostTable* table) noexcept {
    return table == nullptr ? nullptr : reinterpret_cast<const TableBlock*>(table)->owner;
}

// ---- records ---------------------------------------------------------------------------------

void SimulatedHost::Record(Activity activity) {
    // Stored first, shown second: a failure to store reaches the caller, while an observer's
    // exception ends here and the record stays.
    activities_.push_back(std::move(activity));
    if (observer_) {
        try {
            observer_(activities_.back());
        } catch (...) {
            // An observer's failure is not the plugin's business, and the record it was shown
            // is kept: nothing to do.
        }
    }
}

// Called from the catch handlers of noexcept functions, where an escaping exception would end the
// process. Building the message allocates and can itself throw, hence the handler of its own.
void SimulatedHost::EntryFailed(const char* entry) noexcept {
    try {
        Violation(std::string("the host ran out of memory in ") + entry +
                  "; the entry returned without completing");
    } catch (...) {
        // Not even the record fits: the host has nothing left to write it with.
    }
}

void SimulatedHost::Violation(std::string message) {
    Record(ProtocolViolation{Now(), std::move(message)});
}

// Joins the violations recorded so far with what is held at this moment. The second part is worked
// out afresh on each call and not recorded, so a response that is still in use appears here now
// and is gone from the list once the plugin releases it.
std::vector<std::string> SimulatedHost::ProtocolViolations() const {
    std::vector<std::string> messages;
    for (const Activity& activity : activities_) {
        if (const auto* violation = std::get_if<ProtocolViolation>(&activity)) {
            messages.push_back(violation->message);
        }
    }
    for (const auto& [response, entry] : outstanding_) {
        messages.push_back("the response of " + entry.what + " was never released");
    }
    for (const HostStream* stream : ownedStreams_) {
        if (!stream->released) {
            messages.push_back("the stream of " + stream->what + " was never released");
        }
    }
    return messages;
}

// Turns what is still held into lasting records and then forgets it, so that ProtocolViolations
// does not list the same response twice. The lines are built first because ForgetOutstanding
// destroys the texts they are made from.
void SimulatedHost::CheckReleases() {
    std::vector<std::string> lines;
    for (const auto& [response, entry] : outstanding_) {
        lines.push_back("the response of " + entry.what + " was never released");
    }
    ForgetOutstanding();
    for (HostStream* stream : ownedStreams_) {
        if (!stream->released) {
            lines.push_back("the stream of " + stream->what + " was never released");
            // Marking the stream keeps ProtocolViolations from listing it again beside the
            // violation recorded below.
            stream->released = true;
        }
    }
    for (std::string& line : lines) {
        Violation(std::move(line));
    }
}

// ---- the table entries -------------------------------------------------------------------------
// Each entry catches everything: nothing may unwind into the plugin. A failure inside the host
// (out of memory) is recorded by EntryFailed.

bool SimulatedHost::AfterShutdown(const char* call) {
    // Tests and records in one step: each call made after Shutdown adds one violation, and true
    // tells the caller to refuse the call.
    if (!pluginShutDown_) {
        return false;
    }
    Violation(std::string(call) + " was called after the plugin's Shutdown returned");
    return true;
}

// The entries make this check outside their own try block, so it must not throw. When the
// violation cannot be written, the answer still comes from the flag and the call is refused all
// the same.
bool SimulatedHost::AfterShutdownNoexcept(const char* call) noexcept {
    try {
        return AfterShutdown(call);
    } catch (...) {
        EntryFailed(call);
        return pluginShutDown_;
    }
}

void BROX_HOST_CALL SimulatedHost::SendRequestEntry(const HostTable* table, HostResponse* response,
                                                    const HostRequest* request) noexcept {
    // Unlike the other table entries, this one makes no shutdown check of its own: the caller
    // expects a filled response, so SendRequest does the check and answers with status 503.
    SimulatedHost* host = Owner(table);
    if (host == nullptr) {
        return;
    }
    try {
        host->SendRequest(response, request);
    } catch (...) {
        host->EntryFailed("SendRequest");
        // An error text already present is kept. The static text needs no allocation, which may be
        // the very thing that failed, and errorOwned = 0 says that it must not be freed.
        if (response != nullptr && response->error == nullptr) {
            // Out of memory while answering: a static text, not owned.
            response->error = "The host could not answer the request.";
            response->errorOwned = 0;
            response->statusCode = 500;
        }
    }
}

void BROX_HOST_CALL SimulatedHost::Entry1(const HostTable* table, uint32_t first,
                                          uint32_t second) noexcept {
    SimulatedHost* host = Owner(table);
    if (host == nullptr || host->AfterShutdownNoexcept("entry 1 of the host table")) {
        return;
    }
    try {
        // No service stands behind this entry; a call has no effect beyond this record of its two
        // arguments.
        host->Violation("entry 1 of the host table was called (" + std::to_string(first) + ", " +
                        std::to_string(second) + ")");
    } catch (...) {
        host->EntryFailed("entry 1 of the host table");
    }
}

void BROX_HOST_CALL SimulatedHost::FireEventEntry(const HostTable* table,
                                                  const HostEventRecord* record) noexcept {
    SimulatedHost* host = Owner(table);
    if (host == nullptr || host->AfterShutdownNoexcept("FireEvent")) {
        return;
    }
    try {
        host->FireEvent(record);
    } catch (...) {
        host->EntryFailed("FireEvent");
    }
}

void BROX_HOST_CALL SimulatedHost::SubscribeEntry(const HostTable* table, const char* name,
                                                  uint32_t context, EventCallback callback,
                                                  void* userData, uint32_t flag) noexcept {
    SimulatedHost* host = Owner(table);
    if (host == nullptr || host->AfterShutdownNoexcept("SubscribeEvent")) {
        return;
    }
    try {
        host->Subscribe(name, context, callback, userData, flag);
    } catch (...) {
        host->EntryFailed("SubscribeEvent");
    }
}

void BROX_HOST_CALL SimulatedHost::UnsubscribeEntry(const HostTable* table, const char* name,
                                                    uint32_t context) noexcept {
    SimulatedHost* host = Owner(table);
    if (host == nullptr || host->AfterShutdownNoexcept("UnsubscribeEvent")) {
        return;
    }
    try {
        host->Unsubscribe(name, context);
    } catch (...) {
        host->EntryFailed("UnsubscribeEvent");
    }
}

void BROX_HOST_CALL SimulatedHost::ScheduleCallEntry(const HostTable* table, const char* label,
                                                     ScheduledCallback callback, void* userData,
                                                     double delay, uint32_t flags) noexcept {
    SimulatedHost* host = Owner(table);
    if (host == nullptr || host->AfterShutdownNoexcept("ScheduleCall")) {
        return;
    }
    try {
        host->ScheduleCall(label, callback, userData, delay, flags);
    } catch (...) {
        host->EntryFailed("ScheduleCall");
    }
}

void BROX_HOST_CALL SimulatedHost::YieldEntry(const HostTable* table) noexcept {
    SimulatedHost* host = Owner(table);
    if (host == nullptr || host->AfterShutdownNoexcept("Yield")) {
        return;
    }
    try {
        host->Yield();
    } catch (...) {
        host->EntryFailed("Yield");
    }
}

void BROX_HOST_CALL SimulatedHost::EnterWaitEntry(const HostTable* table, const char* label,
                                                  uint32_t flags) noexcept {
    SimulatedHost* host = Owner(table);
    if (host == nullptr || host->AfterShutdownNoexcept("EnterWait")) {
        return;
    }
    try {
        // Enter and leave marks are recorded and nothing more; pairing them is left to whoever
        // reads the activities.
        host->Record(WaitMark{host->Now(), true, label != nullptr ? label : "", flags});
    } catch (...) {
        host->EntryFailed("EnterWait");
    }
}

void BROX_HOST_CALL SimulatedHost::LeaveWaitEntry(const HostTable* table) noexcept {
    SimulatedHost* host = Owner(table);
    if (host == nullptr || host->AfterShutdownNoexcept("LeaveWait")) {
        return;
    }
    try {
        host->Record(WaitMark{host->Now(), false, {}, 0});
    } catch (...) {
        host->EntryFailed("LeaveWait");
    }
}

void BROX_HOST_CALL SimulatedHost::WriteLogEntry(const HostTable* table, int32_t level,
                                                 const char* message) noexcept {
    SimulatedHost* host = Owner(table);
    if (host == nullptr || host->AfterShutdownNoexcept("WriteLog")) {
        return;
    }
    try {
        if (message == nullptr) {
            host->Violation("WriteLog was given no message");
            return;
        }
        host->Record(LogLine{host->Now(), level, message});
        // The line is recorded before the rules run, so when a log text triggers a Shutdown, that
        // text stands in the list ahead of whatever the shutdown records.
        host->Interruptions(Interruption::On::WriteLog, message);
    } catch (...) {
        host->EntryFailed("WriteLog");
    }
}

// ---- requests ----------------------------------------------------------------------------------

void SimulatedHost::FreeOutstanding(Outstanding& entry) noexcept {
    // SendRequest also calls this for an entry that KeepOutstanding has already emptied, so an
    // empty entry must be accepted. Clearing the error pointer keeps a second call from freeing
    // the text again.
    ReleaseHostValue(&entry.value);
    Memory::Free(entry.error);
    entry.error = nullptr;
}

// Frees the host's memory of all held responses, takes their addresses out of the index and clears
// the list last, since both loops read it. A late release of such a response is then reported as
// one the host no longer holds.
void SimulatedHost::ForgetOutstanding() {
    for (auto& [record, entry] : outstanding_) {
        FreeOutstanding(entry);
    }
    {
        ResponseIndex& index = Index();
        std::lock_guard lock(index.mutex);
        for (const auto& [record, entry] : outstanding_) {
            index.owners.erase(record);
        }
    }
    outstanding_.clear();
}

void SimulatedHost::CheckHeldResponses(const HostResponse* response) {
    // yieldDepth_ is above zero while Yield runs due calls. Those may send requests while the code
    // that yielded still holds its response, so held responses count as a violation only at depth
    // zero.
    if (yieldDepth_ == 0 && !outstanding_.empty()) {
        // A plugin that is not in the middle of reading a stream holds no response.
        std::vector<std::string> lines;
        for (const auto& [record, entry] : outstanding_) {
            // The record about to be filled is skipped here; when it is the only one held, the
            // message about being filled again, below, covers it.
            if (record != response) {
                lines.push_back("the response of " + entry.what +
                                " was not released before the next request");
            }
        }
        if (!lines.empty()) {
            ForgetOutstanding();
            for (std::string& line : lines) {
                Violation(std::move(line));
            }
        }
    }
    auto again = outstanding_.find(response);
    if (again != outstanding_.end()) {
        Violation("the response of " + again->second.what +
                  " was filled again before it was released");
        // SendRequest clears the response record afterwards, so the old value and text are freed
        // through the entry while it still exists.
        FreeOutstanding(again->second);
        outstanding_.erase(again);
    }
}

// Copies the plugin's request into strings and properties of the host's own, so that the record
// can outlive the call. Null texts become empty, and mistakes in the request are recorded while
// reading goes on; only a missing request ends it early.
HostRequestRecord SimulatedHost::ReadRequest(const HostRequest* request) {
    HostRequestRecord record;
    record.time = Now();
    if (request == nullptr) {
        Violation("SendRequest was given no request record");
        record.failed = true;
        return record;
    }
    record.method = request->method;
    record.methodName = MethodText(request->method, request->methodName);
    record.path = request->path != nullptr ? request->path : "";
    record.callerContext = request->callerContext;
    if (request->argumentCount != 0 && request->arguments == nullptr) {
        Violation("request " + record.methodName + " " + record.path +
                  " has arguments but no argument array");
    } else if (request->argumentCount != 0) {
        record.arguments.MakeCollection();
        for (uint32_t i = 0; i < request->argumentCount; ++i) {
            const HostArgument& argument = request->arguments[i];
            // A name is added for each argument, empty when null, so argumentNames[i] stays paired
            // with element i.
            record.argumentNames.emplace_back(argument.name != nullptr ? argument.name : "");
            // FromHostValue reports errors through a response record. Each argument gets an empty
            // one, released below so that an error text it owns is freed.
            HostResponse scratch{};
            if (!FromHostValue(&scratch, record.arguments.Element(i), argument.value,
                               "<argument>")) {
                Violation("request " + record.methodName + " " + record.path + ": " +
                          (scratch.error != nullptr ? scratch.error : "unreadable argument"));
            }
            Brox::ReleaseResponse(&scratch);
        }
    }
    // A wrong context is recorded but does not keep the request from being answered.
    if (request->callerContext != services_.hostContext) {
        Violation("request " + record.methodName + " " + record.path +
                  " carries the caller context " + std::to_string(request->callerContext) +
                  ", not the host context");
    }
    return record;
}

void SimulatedHost::SetUpStream(HostResponse* response, const ResourceReply& answer,
                                HostRequestRecord& record, const Outstanding& entry) {
    auto stream = std::make_unique<HostStream>();
    stream->owner = this;
    stream->chunks = answer.chunks;
    stream->failAtRead = answer.stream.failAtRead;
    stream->what = entry.what;
    uint64_t total = 0;
    for (const std::string& chunk : answer.chunks) {
        total += chunk.size();
    }
    // An announced length replaces the real sum, which lets a test announce a length that differs
    // from the bytes delivered. Chunks of 3 and 5 bytes without an announcement give 8.
    response->streamLength = answer.stream.announcedLength.value_or(total);
    response->streamRead = &StreamReadEntry;
    response->streamRelease = &StreamReleaseEntry;
    response->contentType = "application/json";
    // The pointer is listed before release() gives it up: if push_back throws, the unique_ptr
    // still deletes the stream, and afterwards the host's destructor does. Swapping the two lines
    // would leak on failure.
    ownedStreams_.push_back(stream.get());
    response->stream = stream.release();
    record.streamed = true;
}

void SimulatedHost::FillAnswer(HostResponse* response, const HostRequest* request,
                               HostRequestRecord& record, Outstanding& entry) {
    if (request == nullptr) {
        const char* text = "No request.";
        // When no copy can be made, the static text goes out instead with errorOwned = 0, so this
        // answer does not depend on the allocation.
        entry.error = Memory::DuplicateString(text);
        response->error = entry.error != nullptr ? entry.error : text;
        response->errorOwned = entry.error != nullptr ? 1 : 0;
        response->statusCode = 400;
        return;
    }
    const ResourceReply answer = resources_.Answer(record.method, record.path);
    response->statusCode = answer.status;
    switch (answer.kind) {
        case ResourceReply::Kind::Value:
            try {
                ToHostValue(&response->value, answer.value, nullptr);
            } catch (...) {
                ReleaseHostValue(&response->value);  // what was built before it failed
                throw;
            }
            // The response and the entry now refer to the same memory. It is freed once, through
            // the entry.
            entry.value = response->value;
            break;
        case ResourceReply::Kind::Error:
            entry.error = Memory::DuplicateString(answer.error.c_str());
            // DuplicateString reports failure as null. Throwing here leaves the cleanup to the one
            // handler in SendRequest.
            if (entry.error == nullptr) {
                throw std::bad_alloc();
            }
            response->error = entry.error;
            response->errorOwned = 1;
            break;
        case ResourceReply::Kind::Stream:
            // A stream may come with an error text: the plugin must release it all the same.
            if (answer.stream.error) {
                entry.error = Memory::DuplicateString(answer.stream.error->c_str());
                if (entry.error == nullptr) {
                    throw std::bad_alloc();
                }
                response->error = entry.error;
                response->errorOwned = 1;
            }
            SetUpStream(response, answer, record, entry);
            break;
    }
}

void SimulatedHost::KeepOutstanding(HostResponse* response, Outstanding& entry,
                                    HostRequestRecord record) {
    record.status = response->statusCode;
    record.failed = response->error != nullptr;
    if (response->error != nullptr) {
        record.error = response->error;
    }
    {
        ResponseIndex& index = Index();
        std::lock_guard lock(index.mutex);
        // Assignment rather than insertion, because the address may still be listed from an
        // earlier answer, possibly another host's.
        index.owners[response] = this;
    }
    // emplace does not replace an existing key, so this relies on CheckHeldResponses having
    // removed an earlier entry for the same address.
    outstanding_.emplace(response, entry);
    entry = Outstanding{};  // the memory is the outstanding entry's now
    // The address is in use again; without this, its earlier release would still be remembered
    // beside the new answer.
    released_.erase(response);
    Record(std::move(record));
}

void SimulatedHost::SendRequest(HostResponse* response, const HostRequest* request) {
    if (response == nullptr) {
        Violation("SendRequest was given no response record");
        return;
    }
    // The message carries method and path because a refused request gets no request record of its
    // own.
    const bool refused = AfterShutdown(
        ("SendRequest (" +
         (request != nullptr ? MethodText(request->method, request->methodName) + " " +
                                   (request->path != nullptr ? request->path : "")
                             : std::string("no request")) +
         ")")
            .c_str());
    if (refused) {
        // No release function: nothing of the host's is held by this answer.
        std::memset(static_cast<void*>(response), 0, sizeof *response);
        response->error = "The plugin has shut down.";
        response->statusCode = 503;
        return;
    }
    CheckHeldResponses(response);
    // The request is copied before Interruptions runs. Other plugin work may happen there, and the
    // answer is then still chosen by the method and path as they were sent.
    HostRequestRecord record = ReadRequest(request);
    // What the host does before it answers: other plugin work, or the plugin's Shutdown.
    if (request != nullptr) {
        // If a rule shuts the plugin down here, the request is answered all the same: the code
        // that sent it is still on the stack, and what it receives is checked when its outermost
        // frame ends.
        Interruptions(Interruption::On::Request, record.methodName + " " + record.path);
    }

    // Clears fields that the chosen kind of answer does not set, so that an old stream pointer or
    // header count does not pass for part of the new answer.
    std::memset(static_cast<void*>(response), 0, sizeof *response);
    response->contentType = kEmptyText;
    response->release = &ReleaseResponseEntry;
    Outstanding entry{record.methodName + " " + record.path, Now(), {}, nullptr};
    try {
        FillAnswer(response, request, record, entry);
        KeepOutstanding(response, entry, std::move(record));
    } catch (...) {
        // Out of memory: what was filled and not yet kept is freed, and the answer says so
        // (SendRequestEntry).
        FreeOutstanding(entry);
        // The lookup tells two stages apart. Once the entry is listed, the response is still held
        // and keeps its release function; before that, its pointers lead to memory just freed and
        // are removed.
        if (outstanding_.count(response) == 0) {
            // Nothing of this answer is held any more: it needs no release.
            response->value = HostValue{};
            response->error = nullptr;
            response->release = nullptr;
        }
        throw;
    }
}

void BROX_HOST_CALL SimulatedHost::ReleaseResponseEntry(HostResponse* response) noexcept {
    // Declared outside the try block so that the handler can still tell the host, if one was
    // found.
    SimulatedHost* host = nullptr;
    try {
        host = ResponseOwner(response);
        if (host != nullptr) {
            host->ReleaseResponse(response);
        }
    } catch (...) {
        if (host != nullptr) {
            host->EntryFailed("the response release function");
        }
        // Without an owner there is no host to tell; the index lookup itself does not throw.
    }
}

void SimulatedHost::ReleaseResponse(HostResponse* response) {
    if (response == nullptr) {
        Violation("a response release function was called with no response");
        return;
    }
    // A response is recognized by its address, not by its contents. The texts kept in released_
    // tell a second release from the release of a record this host never filled.
    auto found = outstanding_.find(response);
    if (found == outstanding_.end()) {
        auto earlier = released_.find(response);
        if (earlier != released_.end()) {
            Violation("the response of " + earlier->second.what + " was released twice");
        } else {
            Violation("a response the host did not fill (or no longer holds) was released");
        }
        return;
    }
    // The value and text are freed through the host's entry, because the fields of the response
    // may have been changed by the plugin since.
    ReleaseHostValue(&found->second.value);
    Memory::Free(found->second.error);
    found->second.error = nullptr;
    // The note copies its text from the entry, so it has to be made before the entry is erased.
    released_[response] = Outstanding{found->second.what, Now(), {}, nullptr};
    outstanding_.erase(found);
    // Zero the record but keep the release function, so that a second release comes back here.
    const ResponseReleaseFunction release = response->release;
    std::memset(static_cast<void*>(response), 0, sizeof *response);
    response->release = release;
}

bool BROX_HOST_CALL SimulatedHost::StreamReadEntry(void* object, void* buffer, uint32_t* length,
                                                   bool* more) noexcept {
    auto* stream = static_cast<HostStream*>(object);
    if (stream == nullptr) {
        return false;
    }
    SimulatedHost* host = stream->owner;
    if (host->AfterShutdownNoexcept("the stream read function")) {
        return false;
    }
    try {
        // Names the stream for rules on Yield, which compare this text when the plugin yields
        // between reads.
        host->readingStream_ = stream->what;
        if (stream->released) {
            host->Violation("the stream of " + stream->what + " was read after its release");
            return false;
        }
        // A null buffer is accepted together with a length of 0, because nothing is copied then.
        if (length == nullptr || more == nullptr || (buffer == nullptr && *length != 0)) {
            host->Violation("the stream of " + stream->what +
                            " was read without buffer, length or flag");
            return false;
        }
        // Failing reads are counted too. With failAtRead = 2, reads 0 and 1 succeed and the third
        // call fails.
        const int read = stream->reads++;
        if (read == stream->failAtRead) {
            *length = 0;
            return false;
        }
        // Stays 0 when no chunk is left, so a read past the end succeeds, delivers nothing and
        // reports that no more follows.
        uint32_t delivered = 0;
        if (stream->next < stream->chunks.size()) {
            const std::string& chunk = stream->chunks[stream->next];
            const std::size_t left = chunk.size() - stream->offset;
            // One read never spans two chunks. A chunk of 10 bytes read with a 4-byte buffer gives
            // 4, 4 and 2 bytes, and the next read starts on the following chunk.
            delivered = static_cast<uint32_t>(std::min<std::size_t>(left, *length));
            if (delivered != 0) {
                std::memcpy(buffer, chunk.data() + stream->offset, delivered);
            }
            stream->offset += delivered;
            // An empty chunk is finished at once, so it costs one read that delivers nothing.
            if (stream->offset == chunk.size()) {
                ++stream->next;
                stream->offset = 0;
            }
        }
        *length = delivered;
        *more = stream->next < stream->chunks.size();
        return true;
    } catch (...) {
        host->EntryFailed("the stream read function");
        return false;
    }
}

void BROX_HOST_CALL SimulatedHost::StreamReleaseEntry(void* object) noexcept {
    auto* stream = static_cast<HostStream*>(object);
    if (stream == nullptr) {
        return;
    }
    // No shutdown check here, unlike in the read function: a frame still running when the plugin
    // shut down must be able to release the stream it holds.
    try {
        stream->owner->ReleaseStream(stream);
    } catch (...) {
        stream->owner->EntryFailed("the stream release function");
    }
}

void SimulatedHost::ReleaseStream(HostStream* stream) {
    if (stream->released) {
        Violation("the stream of " + stream->what + " was released twice");
        return;
    }
    // Only the text is let go. The object stays in ownedStreams_, where its flag catches later
    // reads and releases.
    stream->released = true;
    stream->chunks.clear();
    stream->chunks.shrink_to_fit();
}

// ---- events ------------------------------------------------------------------------------------

void SimulatedHost::FireEvent(const HostEventRecord* record) {
    if (record == nullptr) {
        Violation("FireEvent was given no record");
        return;
    }
    FiredEvent fired;
    fired.time = Now();
    // A missing name is recorded as a violation, but the event itself is still kept, under an
    // empty name.
    if (record->name == nullptr) {
        Violation("FireEvent was given a record without a name");
    }
    fired.name = record->name != nullptr ? record->name : "";
    fired.flag = record->flag;
    fired.userData = record->userData;
    HostResponse scratch{};
    if (!FromHostValue(&scratch, fired.payload, record->payload, "<payload>")) {
        // An unreadable payload does not drop the event either. The flag lets a reader tell it
        // from an event whose payload was empty, and Clear removes whatever was converted before
        // the failure.
        fired.payloadReadable = false;
        Violation("the payload of event " + fired.name +
                  " cannot be read: " + (scratch.error != nullptr ? scratch.error : ""));
        fired.payload.Clear();
    }
    Brox::ReleaseResponse(&scratch);
    // fired is moved into the activity list on the next line, while the rules still need the name.
    const std::string name = fired.name;
    Record(std::move(fired));
    Interruptions(Interruption::On::FireEvent, name);
}

void SimulatedHost::Subscribe(const char* name, uint32_t context, EventCallback callback,
                              void* userData, uint32_t flag) {
    if (name == nullptr || callback == nullptr) {
        Violation(std::string("SubscribeEvent was given no ") +
                  (name == nullptr ? "event name" : "callback"));
        return;
    }
    // operator[] creates the list on first use. It comes after the null checks, so a refused call
    // leaves no empty list whose name SubscribedNames would report.
    std::vector<SubscriptionEntry>& entries = subscriptions_[std::string(name)];
    // Context, callback and user data together identify a subscription. Repeating all three only
    // updates the flag, so one event does not reach the same callback twice; a difference in one
    // of them adds a second subscription.
    const auto same = [&](const SubscriptionEntry& e) {
        return e.context == context && e.callback == callback && e.userData == userData;
    };
    auto found = std::find_if(entries.begin(), entries.end(), same);
    if (found != entries.end()) {
        found->flag = flag;
    } else {
        entries.push_back({context, callback, userData, flag});
    }
    Record(Subscription{Now(), name, context, callback, userData, flag});
}

void SimulatedHost::Unsubscribe(const char* name, uint32_t context) {
    if (name == nullptr) {
        Violation("UnsubscribeEvent was given no event name");
        return;
    }
    auto found = subscriptions_.find(std::string_view(name));
    if (found != subscriptions_.end()) {
        // Takes out all subscriptions of this name with the context, whatever their callback or
        // user data.
        std::erase_if(found->second,
                      [&](const SubscriptionEntry& e) { return e.context == context; });
        // SubscribedNames reports each key of the map, so a name must not stay behind with an
        // empty list.
        if (found->second.empty()) {
            subscriptions_.erase(found);
        }
    }
    // Recorded even when nothing matched, so the activities show each call that named an event.
    Record(Unsubscription{Now(), name, context});
}

std::vector<std::string> SimulatedHost::SubscribedNames() const {
    std::vector<std::string> names;
    for (const auto& [name, entries] : subscriptions_) {
        names.push_back(name);
    }
    return names;
}

std::vector<Subscription> SimulatedHost::SubscriptionsOf(std::string_view eventName) const {
    std::vector<Subscription> list;
    auto found = subscriptions_.find(eventName);
    if (found != subscriptions_.end()) {
        for (const SubscriptionEntry& e : found->second) {
            // The time is 0 because the entries keep no time; the moment of subscribing is found
            // in the activity list.
            list.push_back({0, std::string(eventName), e.context, e.callback, e.userData, e.flag});
        }
    }
    return list;
}

// Counts single subscriptions, not names, and records no violation, unlike the clearing done in
// PluginGone.
std::size_t SimulatedHost::DropSubscriptions() noexcept {
    std::size_t count = 0;
    for (const auto& [name, entries] : subscriptions_) {
        count += entries.size();
    }
    subscriptions_.clear();
    return count;
}

void SimulatedHost::PluginGone() {
    // Set before anything else: from here on the table entries refuse calls, and the loops over
    // callbacks and rules stop at their next step.
    pluginShutDown_ = true;
    shutdown_ = nullptr;
    scheduler_.DropPending();
    // The texts are collected while the map still exists and recorded after it is cleared, so an
    // observer that looks at the host no longer finds these subscriptions.
    std::vector<std::string> lines;
    for (const auto& [name, entries] : subscriptions_) {
        for (const SubscriptionEntry& entry : entries) {
            lines.push_back("the subscription of " + name + " (context " +
                            std::to_string(entry.context) + ") outlived the plugin's Shutdown");
        }
    }
    subscriptions_.clear();
    for (std::string& line : lines) {
        Violation(std::move(line));
    }
    // Inside a plugin frame the frame still holds what it is reading; the outermost frame's
    // return checks the releases.
    if (frames_.empty()) {
        CheckReleases();
    } else {
        releaseCheckDue_ = true;
    }
}

int SimulatedHost::DeliverRecord(std::string_view eventName, const BindingProperty& payload) {
    // The callbacks are called from a copy, because one of them may subscribe or unsubscribe and
    // change the list being walked. A subscription added during the delivery is therefore not
    // called this time, and one removed during it still is.
    std::vector<SubscriptionEntry> targets;
    auto found = subscriptions_.find(eventName);
    if (found != subscriptions_.end()) {
        targets = found->second;
    }
    // A string_view need not end in a null character, but the record's name must; this copy lives
    // until the last callback has returned.
    const std::string name(eventName);
    // Stores the number of targets before the first call. If the plugin shuts down part-way, fewer
    // are called, and the return value gives the real number.
    Record(Delivery{Now(), name, payload, static_cast<int>(targets.size())});
    if (targets.empty()) {
        return 0;
    }
    // Starts out empty so that the handler can release it even when the conversion fails at its
    // first step.
    HostValue value{};
    try {
        ToHostValue(&value, payload, nullptr);
    } catch (...) {
        ReleaseHostValue(&value);
        throw;
    }
    int called = 0;
    try {
        const PluginFrame frame(*this, Interruption::Frame::Delivery);
        for (const SubscriptionEntry& target : targets) {
            // A plugin shut down by an earlier callback gets no further calls.
            if (pluginShutDown_) {
                break;
            }
            // Each callback gets its own copy of the record; the value stays the host's.
            HostEventRecord record{};
            record.name = name.c_str();
            record.payload = value;
            record.flag = target.flag;
            record.userData = target.userData;
            target.callback(&record);
            ++called;
        }
    } catch (...) {
        ReleaseHostValue(&value);
        throw;
    }
    ReleaseHostValue(&value);
    return called;
}

int SimulatedHost::Deliver(std::string_view eventName, const BindingProperty& payload) {
    return DeliverRecord(eventName, payload);
}

int SimulatedHost::DeliverResourceEvent(std::string_view uri, int eventType,
                                        const BindingProperty& data) {
    static const char* const kTypes[] = {"Create", "Update", "Delete"};
    BindingProperty payload;
    payload.Member("uri").SetString(uri);
    // 0, 1 and 2 go out as "Create", "Update" and "Delete". Another number is passed on as a
    // number, so 7 arrives as 7, which lets a test send types without a name.
    if (eventType >= 0 && eventType <= 2) {
        payload.Member("eventType").SetString(kTypes[eventType]);
    } else {
        payload.Member("eventType").SetSigned(eventType);
    }
    payload.Member("data") = data;
    return DeliverRecord(ResourceChannelName(uri), payload);
}

int SimulatedHost::DeliverLcds(std::string_view className, const BindingProperty& body,
                               std::string_view clientId, std::string_view subtopic) {
    BindingProperty payload;
    payload.Member("clientId").SetString(clientId);
    payload.Member("subtopic").SetString(subtopic);
    // The class name is used twice, in the payload and in the event name that selects the
    // subscribers.
    payload.Member("typeName").SetString(className);
    payload.Member("body") = body;
    return DeliverRecord(LcdsEventName(className), payload);
}

int SimulatedHost::DeliverServiceProxy(std::string_view eventName, std::string_view uuid,
                                       std::string_view serviceName, std::string_view methodName,
                                       std::string_view payloadText, std::string_view status,
                                       std::string_view error) {
    BindingProperty payload;
    payload.Member("uuid").SetString(uuid);
    payload.Member("serviceName").SetString(serviceName);
    payload.Member("methodName").SetString(methodName);
    // The text goes out as one string even when it holds JSON; nothing is parsed here.
    payload.Member("payload").SetString(payloadText);
    payload.Member("status").SetString(status);
    payload.Member("error").SetString(error);
    return DeliverRecord(eventName, payload);
}

// ---- scheduling --------------------------------------------------------------------------------

void SimulatedHost::ScheduleCall(const char* label, ScheduledCallback callback, void* userData,
                                 double delay, uint32_t flags) {
    if (callback == nullptr) {
        Violation(std::string("ScheduleCall was given no callback (") + (label ? label : "") + ")");
        return;
    }
    // One copy of the label serves both uses: the scheduler is given it first, and only then is it
    // moved into the record.
    std::string text = label != nullptr ? label : "";
    const int64_t due = scheduler_.Schedule(text, callback, userData, delay);
    ScheduledCall record;
    record.time = Now();
    record.label = std::move(text);
    record.requestedDelay = delay;
    // The scheduler counts whole milliseconds, so this is the delay it granted, kept beside the
    // requested one. A due time of 1250 at time 1000 gives 0.25 seconds.
    record.delay = static_cast<double>(due - scheduler_.NowMilliseconds()) / 1000.0;
    record.due = static_cast<double>(due) / 1000.0;
    record.flags = flags;
    record.userData = userData;
    Record(std::move(record));
}

void SimulatedHost::RunCall(const CallScheduler::Call& call) {
    // Recorded before the callback runs, so what the callback causes follows it in the activity
    // list.
    Record(CallRun{Now(), call.label, call.callback, call.userData});
    const PluginFrame frame(*this, Interruption::Frame::ScheduledCall);
    call.callback(call.userData);
}

bool SimulatedHost::RunNext() {
    // RunNext, RunDue, Advance and Yield hand the same RunCall to the scheduler: the scheduler
    // picks the calls and moves the clock, while records and frames are made in one place here.
    return scheduler_.RunNext([this](const CallScheduler::Call& call) { RunCall(call); });
}

void SimulatedHost::RunDue() {
    scheduler_.RunDue([this](const CallScheduler::Call& call) { RunCall(call); });
}

void SimulatedHost::Advance(double seconds) {
    scheduler_.Advance(seconds, [this](const CallScheduler::Call& call) { RunCall(call); });
}

bool SimulatedHost::NextDue(double& seconds) const noexcept {
    int64_t due = 0;
    // On false the caller's variable is left untouched.
    if (!scheduler_.NextDue(due)) {
        return false;
    }
    seconds = static_cast<double>(due) / 1000.0;
    return true;
}

void SimulatedHost::Yield() {
    // A due call may itself yield and come back here, so the depth is limited to keep the
    // recursion from using up the stack.
    if (yieldDepth_ >= kMaxYieldDepth) {
        Violation("Yield nested more than " + std::to_string(kMaxYieldDepth) +
                  " levels deep; the host returned at once");
        return;
    }
    // The position is remembered because the calls run below append further records behind this
    // one.
    const std::size_t index = activities_.size();
    // Starts with a count of zero, which stays if a rule shuts the plugin down before due calls
    // are run.
    Record(YieldCall{Now(), 0});
    Interruptions(Interruption::On::Yield, readingStream_);
    if (pluginShutDown_) {
        return;  // the plugin that yielded is gone: nothing of it runs any more
    }
    // A raised depth tells CheckHeldResponses that the yielding code may still hold a response. It
    // is lowered on the exception path as well, or that check would stay off for good.
    ++yieldDepth_;
    std::size_t ran = 0;
    try {
        ran = scheduler_.RunDue([this](const CallScheduler::Call& call) { RunCall(call); });
    } catch (...) {
        --yieldDepth_;
        throw;
    }
    --yieldDepth_;
    std::get<YieldCall>(activities_[index]).callsRun = ran;
}

// ---- resources ---------------------------------------------------------------------------------

void SimulatedHost::SetResource(std::string path, BindingProperty value) {
    resources_.SetValue(std::move(path), std::move(value));
}

bool SimulatedHost::SetResourceJson(std::string path, std::string_view json) {
    BindingResult parsed = PropertyFromJson(json);
    // Text that does not parse changes nothing: an answer set earlier for this path stays in
    // force.
    if (!parsed.Succeeded()) {
        return false;
    }
    resources_.SetValue(std::move(path), BindingProperty(std::move(parsed.Value())));
    return true;
}

void SimulatedHost::SetResourceError(std::string path, uint32_t status, std::string text) {
    resources_.SetError(std::move(path), status, std::move(text));
}

void SimulatedHost::SetResourceStream(std::string path, std::vector<std::string> chunks,
                                      StreamOptions options) {
    resources_.SetStream(std::move(path), std::move(chunks), options);
}

void SimulatedHost::SetMethodAnswer(std::string path, HttpMethod method, uint32_t status,
                                    std::string error) {
    resources_.SetMethodAnswer(std::move(path), static_cast<uint32_t>(method), status,
                               std::move(error));
}

// ---- endpoint calls ----------------------------------------------------------------------------

const HostApiEndpoint* SimulatedHost::FindEndpoint(const HostApiInterface& api,
                                                   const EndpointRequest& request) {
    std::string path = request.path;
    // Endpoints are matched without the query, so "/a/b?x=1" is looked up as "/a/b".
    const std::size_t query = path.find('?');
    if (query != std::string::npos) {
        path.resize(query);
    }
    const HostApiEndpoint* endpoint = api.endpoints;
    // The endpoints form a linked list through function.next, and the cast relies on that link
    // leading to another whole endpoint. The walk ends at the announced count or at a null link,
    // whichever comes first.
    for (uint32_t i = 0; endpoint != nullptr && i < api.endpointCount;
         ++i, endpoint = reinterpret_cast<const HostApiEndpoint*>(endpoint->function.next)) {
        const char* name = endpoint->function.name != nullptr ? endpoint->function.name : "";
        // A given function name decides alone; method and path are then not compared.
        if (!request.functionName.empty()) {
            if (request.functionName == name) {
                return endpoint;
            }
            continue;
        }
        const uint32_t method = endpoint->method;
        // Method 0 on an endpoint accepts any request method. For Other the codes are equal for
        // all custom methods, so their names are compared too.
        if (method != 0) {
            if (method != static_cast<uint32_t>(request.method)) {
                continue;
            }
            if (method == static_cast<uint32_t>(HttpMethod::Other) &&
                request.methodName != (endpoint->methodName ? endpoint->methodName : "")) {
                continue;
            }
        }
        const char* pathTemplate = endpoint->pathTemplate != nullptr ? endpoint->pathTemplate : "";
        // An endpoint without a path template is reached by its function name taken as the path.
        if (*pathTemplate == '\0') {
            if (path == name) {
                return endpoint;
            }
            continue;
        }
        if (std::strchr(pathTemplate, '{') == nullptr) {
            if (path == pathTemplate) {
                return endpoint;
            }
            continue;
        }
        // The first match wins, so when several templates fit one path, the order of the plugin's
        // list decides.
        if (MatchTemplate(pathTemplate, path)) {
            return endpoint;
        }
    }
    return nullptr;
}

std::string SimulatedHost::CallPath(const EndpointRequest& call) {
    std::string path = call.path;
    for (std::size_t i = 0; i < call.query.size(); ++i) {
        // "/e" with times=3 gives "/e?times=3". A path that already has a query, such as "/e?a=1",
        // is continued with "&" from the first pair on: "/e?a=1&times=3".
        path += (i == 0 && path.find('?') == std::string::npos) ? '?' : '&';
        path += PercentEncode(call.query[i].first) + "=" + PercentEncode(call.query[i].second);
    }
    return path;
}

namespace {

// The argument records of an endpoint call, in the host's memory, released with the object.
class CallArguments {
public:
    explicit CallArguments(const EndpointRequest& call)
        : arguments_(call.arguments.size(), HostArgument{}) {
        // No destructor runs for an object whose constructor throws, so the values built so far
        // are released here. The records all start out empty, which lets Release pass over those
        // not yet filled.
        try {
            for (std::size_t i = 0; i < call.arguments.size(); ++i) {
                // The name points into the caller's request, which must therefore outlive this
                // object; only the values are held in memory of their own.
                arguments_[i].name =
                    call.arguments[i].first.empty() ? nullptr : call.arguments[i].first.c_str();
                ToHostValue(&arguments_[i].value, call.arguments[i].second, nullptr);
            }
        } catch (...) {
            Release();
            throw;
        }
    }
    ~CallArguments() { Release(); }
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;

    [[nodiscard]] HostArgument* Data() noexcept {
        return arguments_.empty() ? nullptr : arguments_.data();
    }
    [[nodiscard]] uint32_t Count() const noexcept {
        return static_cast<uint32_t>(arguments_.size());
    }
    // Call releases the arguments early and the destructor does so again, so ReleaseHostValue has
    // to leave each value in a state that can be released once more.
    void Release() noexcept {
        for (HostArgument& argument : arguments_) {
            ReleaseHostValue(&argument.value);
        }
    }

private:
    std::vector<HostArgument> arguments_;
};

}  // namespace

void SimulatedHost::ReadCallResponse(const HostResponse& response, const std::string& what,
                                     CallResult& result) {
    // Texts, headers and value are copied into the result, because the originals go back to the
    // plugin when the response is released.
    result.status = response.statusCode;
    result.failed = response.error != nullptr;
    if (response.error != nullptr) {
        result.error = response.error;
    }
    if (response.contentType != nullptr) {
        result.contentType = response.contentType;
    }
    if (response.headerCount != 0 && response.headers == nullptr) {
        Violation("the response of " + what + " counts headers but has none");
    } else {
        for (uint32_t i = 0; i < response.headerCount; ++i) {
            const HostHeader& header = response.headers[i];
            result.headers.emplace_back(header.name ? header.name : "",
                                        header.value ? header.value : "");
        }
    }
    HostResponse scratch{};
    if (!FromHostValue(&scratch, result.value, response.value, "<result>")) {
        Violation("the value of the response of " + what +
                  " cannot be read: " + (scratch.error != nullptr ? scratch.error : ""));
        // Drops whatever was converted before the failure, so the result holds either the whole
        // value or none.
        result.value.Clear();
    }
    Brox::ReleaseResponse(&scratch);
}

void SimulatedHost::ReadCallStream(const HostResponse& response, const std::string& what,
                                   CallResult& result) {
    if (response.stream == nullptr) {
        return;
    }
    result.streamed = true;
    if (response.streamRead == nullptr) {
        Violation("the response of " + what + " has a stream but no read function");
    } else {
        // Read to the end; a stream that never ends is cut after 64 MiB.
        constexpr std::size_t kLongestBody = 64u << 20;
        std::vector<char> buffer(4096);
        bool more = true;
        // The limit is tested before each read, so the body can pass it by less than one buffer.
        // It also ends the loop for a stream that keeps delivering data.
        while (more && result.body.size() < kLongestBody) {
            // The length works both ways, buffer size going in and bytes delivered coming out, so
            // it is set afresh for each read.
            uint32_t length = static_cast<uint32_t>(buffer.size());
            if (!response.streamRead(response.stream, buffer.data(), &length, &more)) {
                Violation("the stream of " + what + " failed to read");
                break;
            }
            // A stream that reports more bytes than the buffer holds must not make append read
            // past the buffer's end.
            result.body.append(buffer.data(), std::min<std::size_t>(length, buffer.size()));
        }
    }
    // Reached after a failed read as well: the stream is to be released however the reading ended.
    if (response.streamRelease != nullptr) {
        response.streamRelease(response.stream);
    } else {
        Violation("the response of " + what + " has a stream but no stream release function");
    }
}

void SimulatedHost::ReleaseCallResponse(HostResponse& response, const std::string& what) {
    if (response.release != nullptr) {
        response.release(&response);
    } else {
        Violation("the response of " + what + " has no release function");
    }
}

CallResult SimulatedHost::Call(const HostApiInterface& api, const EndpointRequest& call) {
    CallResult result;
    const std::string path = CallPath(call);
    const std::string methodText =
        call.method == HttpMethod::Other ? call.methodName : HttpMethodName(call.method);
    const std::string what = methodText + " " + path;
    // The record starts out as failed, so the early return below only has to add the status and
    // the text.
    EndpointCall record{Now(), methodText, path, {}, 0, true, {}, {}};

    const HostApiEndpoint* endpoint = FindEndpoint(api, call);
    // All three cases answer 404 and leave result.found unset; the error text tells them apart.
    // The plugin's code is not entered.
    if (endpoint == nullptr || endpoint->callback == nullptr || pluginShutDown_) {
        result.failed = true;
        result.status = 404;
        result.error = endpoint == nullptr ? "No endpoint matches " + what
                       : pluginShutDown_   ? std::string("The plugin has shut down.")
                                           : std::string("The endpoint has no callback.");
        record.status = result.status;
        record.error = result.error;
        Record(std::move(record));
        return result;
    }
    result.found = true;
    result.endpoint = endpoint->function.name != nullptr ? endpoint->function.name : "";
    record.endpoint = result.endpoint;

    std::vector<HostHeader> headers;
    for (const auto& [name, value] : call.headers) {
        // The pointers lead into call.headers, which outlives the call. Binding the pairs by
        // reference matters: with copies, the pointers would dangle after each round.
        headers.push_back({name.c_str(), value.c_str()});
    }
    CallArguments arguments(call);

    HostRequest request{};
    request.method = static_cast<uint32_t>(call.method);
    request.path = path.c_str();
    request.arguments = arguments.Data();
    request.argumentCount = arguments.Count();
    request.endpointData = endpoint->function.endpointData;
    request.headers = headers.empty() ? nullptr : headers.data();
    request.headerCount = static_cast<uint32_t>(headers.size());
    request.contentType = call.contentType.empty() ? nullptr : call.contentType.c_str();
    // An absent body leaves the pointer null and the length 0, whereas an empty one that is
    // present still goes through here.
    if (call.body) {
        request.body = reinterpret_cast<const uint8_t*>(call.body->data());
        request.bodyLength = static_cast<uint32_t>(call.body->size());
    }
    request.callerContext = call.callerContext;
    request.methodName = call.method == HttpMethod::Other ? call.methodName.c_str() : nullptr;

    HostResponse response{};
    {
        // The frame covers just the callback. If the plugin shut down inside it and no outer frame
        // is left, the pending release check runs at this scope's end, before the response is
        // read.
        const PluginFrame frame(*this, Interruption::Frame::EndpointCall);
        endpoint->callback(&response, &request);
    }
    arguments.Release();

    // The response belongs to the plugin's library, which stays mapped: it is read and released
    // even when the plugin shut down during the call.
    ReadCallResponse(response, what, result);
    ReadCallStream(response, what, result);
    // The release comes last, since it may free the texts and the value that the two calls above
    // read.
    ReleaseCallResponse(response, what);

    record.status = result.status;
    record.failed = result.failed;
    record.error = result.error;
    record.value = result.value;
    Record(std::move(record));
    return result;
}

// ---- re-entrancy and the plugin's lifetime ------------------------------------------------------

void SimulatedHost::Interrupt(Interruption rule) {
    // Rules are tried in the order they were added, so an earlier one takes precedence over a
    // later one that also fits.
    rules_.push_back(std::move(rule));
}

void SimulatedHost::AttachPlugin(std::function<void()> shutdown) {
    // Resets the shutdown state, so one host can take another plugin after the first has gone. The
    // recorded activities are kept.
    shutdown_ = std::move(shutdown);
    pluginShutDown_ = false;
    releaseCheckDue_ = false;
}

SimulatedHost::PluginFrame::PluginFrame(SimulatedHost& host, Interruption::Frame kind)
    : host_(host) {
    host_.frames_.push_back(kind);
    // From here the scheduler measures how long the call runs (host/call_scheduler.h).
    host_.scheduler_.EnterPlugin();
}

SimulatedHost::PluginFrame::~PluginFrame() {
    // Undoes the constructor in reverse order, so a release check made by LeaveFrame no longer
    // counts as time spent in the plugin.
    host_.scheduler_.LeavePlugin();
    host_.LeaveFrame();
}

void SimulatedHost::LeaveFrame() {
    frames_.pop_back();
    if (frames_.empty() && releaseCheckDue_) {
        releaseCheckDue_ = false;
        // This runs from the destructor of PluginFrame, and destructors are noexcept by default,
        // so an exception leaving here would end the process.
        try {
            CheckReleases();
        } catch (...) {
            EntryFailed("the release check after the plugin's Shutdown");
        }
    }
}

bool SimulatedHost::Matches(const Interruption& rule, Interruption::On on,
                            std::string_view subject) const {
    if (rule.on != on || rule.times <= 0) {
        return false;
    }
    // Only the innermost frame counts. A scheduled call that a Yield runs during a delivery is
    // inside ScheduledCall, not Delivery.
    if (rule.inside != Interruption::Frame::Any &&
        (frames_.empty() || frames_.back() != rule.inside)) {
        return false;
    }
    if (rule.match.empty()) {
        return true;
    }
    switch (on) {
        case Interruption::On::Request: {
            // "METHOD PATH" as given, or "PATH" for any method.
            if (subject == rule.match) {
                return true;
            }
            // For the subject "GET /a/b" the space is at 3, so a rule that says "/a/b" is compared
            // with the text from position 4 and fits whatever the method.
            const std::size_t space = subject.find(' ');
            return space != std::string_view::npos && subject.substr(space + 1) == rule.match;
        }
        case Interruption::On::Yield:
            // The subject is the name of a stream, built from method and path like that of a
            // request, so the same two spellings fit.
            return subject == rule.match || (subject.find(' ') != std::string_view::npos &&
                                             subject.substr(subject.find(' ') + 1) == rule.match);
        case Interruption::On::FireEvent:
            return subject == rule.match;
        case Interruption::On::WriteLog:
            // A log text only has to contain the rule's text somewhere, unlike the exact
            // comparison for event names.
            return subject.find(rule.match) != std::string_view::npos;
    }
    return false;
}

void SimulatedHost::Interruptions(Interruption::On on, std::string_view subject) {
    // At most one rule acts for each occasion: the first that matches, after which the method
    // returns. Once the plugin is gone, no rule is tried.
    for (std::size_t i = 0; i < rules_.size() && !pluginShutDown_; ++i) {
        if (!Matches(rules_[i], on, subject)) {
            continue;
        }
        // Spent before it acts: what the plugin does meanwhile meets the rule no more.
        const Interruption::Action action = rules_[i].action;
        // The action was copied beforehand because the rule may be erased here, and because what
        // the plugin does next can come back into this method and change the list. The index must
        // not be used after this point.
        if (--rules_[i].times <= 0) {
            rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (action == Interruption::Action::Shutdown) {
            ShutDownPlugin();
            return;
        }
        RunDue();
        return;
    }
}

void SimulatedHost::ShutDownPlugin() {
    if (!shutdown_) {
        Violation("the host was to shut the plugin down, but no plugin is attached");
        return;
    }
    // The handler ends in PluginGone, which forgets it; a copy keeps it alive meanwhile.
    const std::function<void()> shutdown = shutdown_;
    shutdown();
}

}  // namespace Brox::Host
