// NotesModule: the notes plugin's module. It keeps notes on named boards while a user is
// signed in, and offers the host:
//   POST /gux-notes/v1/boards/{board}/notes?priority=High   body {"text": "..."}
//        adds a note and answers it (400 "A note needs a text." for an empty text, 403
//        "Notes are kept only while a user is signed in." without a session);
//   GET  /gux-notes/v1/boards/{board}/notes                  the board's notes, oldest first;
//   GET  /gux-notes/v1/summary                               the summary resource, also
//        published (on its own channel and "OnJsonApiEvent") whenever a note comes or goes.
// It follows the host's "/gux-login/v1/session": a user is signed in while the resource exists
// (its first value comes when the plugin subscribes); when it is deleted the notes are dropped.
// Every 10 s the timer "gux-notes.save" sends the notes, when they changed, to the host's
// "/gux-storage/v1/notes" (POST); a failed save is logged and tried again at the next tick.
//
// Re-entrancy: every host call (a request, firing an event, a log line) may run other plugin
// work first, an endpoint call or even the plugin's Shutdown. So the module changes its state
// before it calls the host, holds no reference into its notes across a call, and after a call
// does nothing further when it finds itself shutting down (ShuttingDown()). A module shut down
// inside a host call stays intact until the host's outermost call into it returns.
//
// Threads: every entry point runs on the host's thread, so the notes need no lock. The module
// owns its notes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "examples/notes/notes_types.h"
#include "plugin/plugin_app_module.h"
#include "remoting/http_response.h"

namespace Notes {

inline constexpr const char* kBoardNotesPath = "/gux-notes/v1/boards/{board}/notes";
inline constexpr const char* kSummaryPath = "/gux-notes/v1/summary";
inline constexpr const char* kSessionPath = "/gux-login/v1/session";
inline constexpr const char* kStoragePath = "/gux-storage/v1/notes";
inline constexpr const char* kSaveTimerName = "gux-notes.save";
inline constexpr double kSaveIntervalSeconds = 10.0;
inline constexpr const char* kEmptyTextMessage = "A note needs a text.";
inline constexpr const char* kSignedOutMessage = "Notes are kept only while a user is signed in.";

class NotesModule final : public Brox::Client::PluginAppModule {
public:
    NotesModule() = default;
    ~NotesModule() override = default;

    // Registers the types, the two endpoints and the summary resource.
    void RegisterApi() override;
    // Follows the login session and starts the save timer; true.
    bool Start() override;

    Brox::ResourceAnswer<Note> AddNote(const std::string& board, NotePriority priority,
                                       const NoteDraft& draft);
    std::vector<Note> BoardNotes(const std::string& board) const;
    NotesSummary Summary() const;

private:
    void OnSessionChanged(const Brox::Client::PluginResourceEvent& event);
    void OnSaveTick();
    // Fires the summary on its resource (a host call).
    void PublishSummary();

    std::vector<Note> notes_;
    std::uint32_t nextId_ = 1;
    bool signedIn_ = false;
    // Notes changed since the last save that succeeded, or one is being sent.
    bool unsaved_ = false;
};

}  // namespace Notes
