// `gux-host serve`: the plugin's API live over HTTP on the local machine, its timeline as an
// event stream, a page to watch and drive it, and the session recorded as a scenario.
//
// The command line (kServeHelp) is read here; the host thread is tools/gux-host/serve_host.h,
// the HTTP side tools/gux-host/serve_server.h. The first line printed is the server's address;
// the text timeline follows. SIGINT or SIGTERM stop the server: the plugin is shut down, the
// recording is completed, and the command exits.
#pragma once

#include <string>

namespace Brox::GuxHost {

extern const char* const kServeHelp;

// Runs `gux-host serve` with the arguments from argv[first] on; `defaultPlugin` is the library
// used without --plugin. Returns the exit status (0, or 2 for a usage or load error).
int ServeCommand(int argc, char** argv, int first, const std::string& defaultPlugin);

}  // namespace Brox::GuxHost
