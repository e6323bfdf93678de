// The process's ANSI code page.
//
// Stands in for the system's code-page query: a process-wide setting, 1252 unless the host or a
// test sets another one.
#pragma once

// The ANSI code page of the process.
unsigned Win32GetACP();
// Replaces the setting (0 restores 1252).
void Win32SetACP(unsigned codePage);
