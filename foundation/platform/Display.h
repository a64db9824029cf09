#pragma once
// Whether the windowed program can show its windows here.

namespace platform {

// True when a window platform that needs no display server was chosen (QT_QPA_PLATFORM
// names one, such as "offscreen"), or when the X display named by DISPLAY accepts a
// connection (authorisation included). Opening a display that is not there would end
// the program, so the caller asks first.
bool DisplayAvailable();

}  // namespace platform
