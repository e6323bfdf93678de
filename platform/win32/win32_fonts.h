// Which Windows character sets have fonts installed.
//
// Stands in for enumerating the font families of a character set: a
// process-wide table, by default every character set the library converts
// (a system with all language support), changeable by the host or a test.
#pragma once

// True when fonts of the Windows character set are installed.
bool Win32FontsInstalledForCharSet(int charSet);

// Replaces the table with the given character sets (count may be 0).
void Win32SetInstalledFontCharSets(const int* charSets, int count);
// Restores the default table.
void Win32ResetInstalledFontCharSets();
