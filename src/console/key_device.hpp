#pragma once

// The platform's part of the key wait: switch the console device's input modes
// off, read until one key press gives a code, restore the modes. An extended
// code's second half goes to pending. -1 when the device cannot serve the wait.
int wait_key_press(int& pending);
