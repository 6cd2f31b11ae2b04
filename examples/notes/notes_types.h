// The notes plugin's own types: a note with its priority, the body that creates one, the
// summary it publishes as the resource "/gux-notes/v1/summary", and the backup it sends to the
// host's storage.
//
// Plain data; NotesModule registers every type with the module's tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Notes {

// A note's priority; a call that names none gets Normal (the first value, 0).
enum class NotePriority : std::int32_t {
    Normal = 0,
    Low = 1,
    High = 2,
};

struct Note {
    std::uint32_t id = 0;
    std::string board;
    std::string text;
    NotePriority priority = NotePriority::Normal;
};

// The body of the call that adds a note.
struct NoteDraft {
    std::string text;
};

struct NotesSummary {
    std::uint32_t count = 0;
    std::uint32_t highPriority = 0;
    // The text of the newest note ("" when there is none).
    std::string latest;
};

// What the plugin saves through the host.
struct NotesBackup {
    std::vector<Note> notes;
};

}  // namespace Notes
