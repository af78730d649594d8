#pragma once

#include <windows.h>

// The console control handler: on Ctrl+C outside the key wait, Ctrl+Break, the
// console window closing, logoff or shutdown, it puts back the input mode the
// key wait switched off and the code pages the run changed, then answers FALSE
// so that the default handling ends the process as before.
BOOL WINAPI put_console_back(DWORD event);
