// What the platform implementation files have in common, for those files only (callers include
// core/platform/platform.h): each platform's file supplies its path separator and its
// DebuggerOutput hands the text on to the observer kept here (platform_shared.cpp).
#pragma once

namespace Brox::Platform::Internal {

// The separator FileNameOf splits at: '/' on Linux, '\\' on Windows (defined in the platform's
// implementation file).
extern const char kPathSeparator;

// Calls the observer SetDebuggerObserver installed, when there is one, with `text` as given.
void NotifyDebuggerObserver(const char* text) noexcept;

}  // namespace Brox::Platform::Internal
