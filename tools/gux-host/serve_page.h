// The page `gux-host serve` answers at "/": the current shutdown notification with its
// countdown, the live timeline (from the event stream), and forms for the host controls and for
// endpoint calls. Plain HTML with inline CSS and JavaScript, compiled into the program: no file
// is read and nothing is fetched from elsewhere, and it needs no build step.
//
// The text is a constant of the program (static storage). Reentrant.
#pragma once

namespace Brox::GuxHost {

// The page's HTML (NUL-terminated).
[[nodiscard]] const char* ServePage() noexcept;

}  // namespace Brox::GuxHost
