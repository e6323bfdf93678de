// Debug-string output. There is no debugger here: each text
// goes to the file named by LARK_DEBUG_OUTPUT (appended), else to standard
// error; a test may install a sink of its own instead.
#pragma once

#include <functional>
#include <string>

namespace win32 {

using DebugSink = std::function<void(const std::string& text)>;

// Replaces the sink; an empty one restores the default.
void SetDebugSink(DebugSink sink);
void OutputDebugStringA(const char* text);

}  // namespace win32
