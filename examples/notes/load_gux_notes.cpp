// The notes plugin's entry point: the one symbol its library exports. Its name follows from the
// short name given to brox_add_plugin ("gux-notes": load_gux_notes).
#include "core/abi/host_records.h"
#include "examples/notes/notes_module.h"
#include "plugin/plugin_export.h"
#include "plugin/plugin_load.h"

extern "C" BROX_PLUGIN_EXPORT void* BROX_HOST_CALL load_gux_notes(Brox::PluginHostInfo* info) {
    return Brox::Client::LoadPlugin<Notes::NotesModule>(info, "gux-notes");
}
