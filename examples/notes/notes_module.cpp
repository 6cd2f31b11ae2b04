/*
 * Keeps the notes in one vector and serves, publishes and saves them from there. RegisterApi
 * exposes the endpoints and the summary, and Start connects the two inputs that arrive unasked:
 * session events and timer ticks. AddNote appends and raises unsaved_, which the next tick takes
 * as its cue to send a backup; a sign-out empties the vector and lowers the flag. Methods that go
 * on after a host call work from local copies and ask ShuttingDown() before they touch the host
 * again.
 */
#include "examples/notes/notes_module.h"

#include <algorithm>

#include "logging/log_print.h"

namespace Notes {
namespace {

using Brox::Client::PluginResourceEvent;
using Brox::Client::PluginResourceEventType;

// The group mask of every line the plugin logs.
constexpr std::uint64_t kNotesLogGroups = Brox::kLogGroupDbg;

}  // namespace

void NotesModule::RegisterApi() {
    RegisterEnum<NotePriority>("NotePriority")
        .AddValue("Normal", NotePriority::Normal)
        .AddValue("Low", NotePriority::Low)
        .AddValue("High", NotePriority::High);
    RegisterRecord<Note>("Note")
        .AddField(&Note::id, "id")
        .AddField(&Note::board, "board")
        .AddField(&Note::text, "text")
        .AddField(&Note::priority, "priority");
    RegisterRecord<NoteDraft>("NoteDraft").AddField(&NoteDraft::text, "text");
    RegisterRecord<NotesSummary>("NotesSummary")
        .AddField(&NotesSummary::count, "count")
        .AddField(&NotesSummary::highPriority, "highPriority")
        .AddField(&NotesSummary::latest, "latest");
    RegisterRecord<NotesBackup>("NotesBackup").AddField(&NotesBackup::notes, "notes");

    // The endpoints carry the module's tags like everything its helpers register.
    const auto tagged = [this](Brox::BindingFunctionRegistration registration) {
        // A function that was already registered keeps its descriptor as it is, so its tags are
        // not appended a second time.
        if (!registration.existed) {
            for (const std::string& tag : Tags()) {
                registration.descriptor->tags.push_back(tag);
            }
        }
    };
    // The argument entries stand in the order of the lambda's parameters: board, priority, draft.
    tagged(Api().RegisterFunction(
        "AddNote",
        [this](const std::string& board, NotePriority priority, const NoteDraft& draft) {
            return AddNote(board, priority, draft);
        },
        {kBoardNotesPath, Brox::HttpMethod::Post},
        {{"board", Brox::ArgumentLocation::Path},
         {"priority", Brox::ArgumentLocation::Query, true, "Normal when left out"},
         {"draft", Brox::ArgumentLocation::Body}}));
    tagged(Api().RegisterFunction(
        "GetBoardNotes", [this](const std::string& board) { return BoardNotes(board); },
        {kBoardNotesPath, Brox::HttpMethod::Get}, {{"board", Brox::ArgumentLocation::Path}}));
    RegisterResource(kSummaryPath, [this] { return Summary(); });
}

bool NotesModule::Start() {
    // signedIn_ starts false, so AddNote answers 403 until the first session event has come in.
    SubscribeResource<Brox::BindingProperty>(
        kSessionPath, [this](const PluginResourceEvent& event) { OnSessionChanged(event); });
    StartTimer(kSaveTimerName, kSaveIntervalSeconds, [this] { OnSaveTick(); });
    return true;
}

Brox::ResourceAnswer<Note> NotesModule::AddNote(const std::string& board, NotePriority priority,
                                                const NoteDraft& draft) {
    // The session is checked first: an empty text sent while signed out gets 403, not 400.
    if (!signedIn_) {
        return Brox::HttpResponse{403, kSignedOutMessage};
    }
    if (draft.text.empty()) {
        return Brox::HttpResponse{400, kEmptyTextMessage};
    }
    // Ids start at 1 and go on counting after a sign-out: if notes 1 and 2 are dropped, the next
    // one is 3.
    const Note note{nextId_++, board, draft.text, priority};
    notes_.push_back(note);
    unsaved_ = true;
    Brox::LogPrint(Brox::LogLevel::Okay, kNotesLogGroups, "gux-notes: note %u on %s",
                   static_cast<unsigned>(note.id), note.board.c_str());
    if (!ShuttingDown()) {
        PublishSummary();
    }
    // A copy made before the host calls: the call is answered also when the module was shut
    // down meanwhile.
    return note;
}

std::vector<Note> NotesModule::BoardNotes(const std::string& board) const {
    std::vector<Note> found;
    // Keeps the order of notes_, which is the order of adding. The board name must match exactly;
    // an unknown board gives an empty list, not an error.
    std::copy_if(notes_.begin(), notes_.end(), std::back_inserter(found),
                 [&board](const Note& note) { return note.board == board; });
    return found;
}

NotesSummary NotesModule::Summary() const {
    // Computed afresh on each call. Three notes, one of them High, give count 3, highPriority 1
    // and the third note's text; without notes the defaults 0, 0 and "" remain.
    NotesSummary summary;
    summary.count = static_cast<std::uint32_t>(notes_.size());
    summary.highPriority = static_cast<std::uint32_t>(
        std::count_if(notes_.begin(), notes_.end(),
                      [](const Note& note) { return note.priority == NotePriority::High; }));
    if (!notes_.empty()) {
        summary.latest = notes_.back().text;
    }
    return summary;
}

void NotesModule::PublishSummary() {
    PublishResource(PluginResourceEventType::Update, kSummaryPath, Summary());
}

void NotesModule::OnSessionChanged(const PluginResourceEvent& event) {
    // Anything but a deletion counts as signed in; the session's value is not looked at.
    if (event.eventType != PluginResourceEventType::Delete) {
        signedIn_ = true;
        return;
    }
    signedIn_ = false;
    // With nothing to drop the summary has not changed, so nothing is logged or published.
    if (notes_.empty()) {
        return;
    }
    const std::size_t dropped = notes_.size();
    notes_.clear();
    // Without this the next tick would send an empty list.
    unsaved_ = false;
    Brox::LogPrint(Brox::LogLevel::Always, kNotesLogGroups,
                   "gux-notes: signed out; %u notes dropped", static_cast<unsigned>(dropped));
    if (!ShuttingDown()) {
        PublishSummary();
    }
}

void NotesModule::OnSaveTick() {
    if (!unsaved_) {
        return;
    }
    // The copy that is sent; notes added while the request runs mark the notes unsaved again.
    const NotesBackup backup{notes_};
    // Lowered before the request, not after it: if two notes are being sent and a third is added
    // meanwhile, AddNote raises the flag again and the next tick sends all three. Lowering it
    // afterwards would leave the third unsaved.
    unsaved_ = false;
    const Brox::Client::RequestOutcome<void> saved =
        SendWithBody(Brox::HttpMethod::Post, kStoragePath, backup);
    if (ShuttingDown()) {
        return;
    }
    // Counts the copy that was sent, as notes_ may have grown or been emptied during the request.
    const auto count = static_cast<unsigned>(backup.notes.size());
    if (saved) {
        Brox::LogPrint(Brox::LogLevel::Okay, kNotesLogGroups, "gux-notes: saved %u notes", count);
        return;
    }
    // The next tick sends the whole list as it is then, not this copy. The "10 s" in the message
    // repeats kSaveIntervalSeconds and has to change with it.
    unsaved_ = true;
    Brox::LogPrint(Brox::LogLevel::Warn, kNotesLogGroups,
                   "gux-notes: saving %u notes failed: %s (%d); trying again in 10 s", count,
                   saved.Error().message.c_str(), static_cast<int>(saved.Error().code));
}

}  // namespace Notes
