// GDI font calls and the national-language code-page queries.
//
// Stands in for the GDI font system: device contexts with one selected object, stock object 13
// (the system font, whose character set is a setting), a process-wide face registry over the host
// font folders (`LARK_FONT_DIRS`, else the XDG font folders) and the files added with
// `AddFontResourceA`, font data read from the face's file, and the temporary-file and attribute
// calls that font resources use. Face names come from the fonts' name tables (FreeType).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Win32GdiObject;
struct Win32GdiDC;
using HGDIOBJ = Win32GdiObject*;
using HFONT = Win32GdiObject*;
using HDC = Win32GdiDC*;

// A logical font: 60 bytes of 32-bit fields.
struct LOGFONTA {
  int32_t lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision,
      lfQuality, lfPitchAndFamily;
  char lfFaceName[32];
};
static_assert(sizeof(LOGFONTA) == 60);

constexpr int kWin32SystemFont = 13;
constexpr uint32_t kWin32TrueTypeFontType = 4;
constexpr uint32_t kWin32GdiError = 0xFFFFFFFF;
constexpr uint32_t kWin32FileAttributeHidden = 2;
constexpr uint32_t kWin32InvalidFileAttributes = 0xFFFFFFFF;
constexpr int kWin32MaxPath = 260;

HDC CreateCompatibleDC(HDC dc);
// Only the "DISPLAY" driver.
HDC CreateDCA(const char* driver, const char* device, const char* output, const void* mode);
int DeleteDC(HDC dc);
HGDIOBJ GetStockObject(int which);
// The previously selected object, or null when the context or object is unknown.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Stock objects and selected objects are not deleted.
int DeleteObject(HGDIOBJ object);
// A font's logical font; the bytes written, 0 on failure.
int GetObjectA(HGDIOBJ object, int size, void* out);
// Matches the face name without regard to case, else takes the registry's default face.
HFONT CreateFontIndirectA(const LOGFONTA* logFont);
// The face name of the selected font into count bytes; the length written.
int GetTextFaceA(HDC dc, int count, char* out);

struct TEXTMETRICA;
using FONTENUMPROCA = int (*)(const LOGFONTA* logFont, const TEXTMETRICA* metric,
                              uint32_t fontType, intptr_t data);
// Calls the procedure once per face of the family (all families when null) until it returns 0;
// the last value returned, or 1 when nothing was enumerated.
int EnumFontFamiliesA(HDC dc, const char* family, FONTENUMPROCA proc, intptr_t data);
// Table 0 is the whole font file; with no buffer the size is returned. kWin32GdiError on failure.
uint32_t GetFontData(HDC dc, uint32_t table, uint32_t offset, void* buffer, uint32_t size);

// Adds the faces of a font file, or of the font file a resource file names; the number added.
// Both files are held (see Win32GdiFileInUse) until the resource's last removal.
int AddFontResourceA(const char* file);
int RemoveFontResourceA(const char* file);
// Writes a small resource file naming the TrueType file (which must hold a font).
int CreateScalableFontResourceA(uint32_t hidden, const char* resourceFile, const char* fontFile,
                                const char* path);
// Creates "<path>/<prefix, 3 bytes><hex>.TMP" exclusively (unique 0: a free number); the number,
// or 0 on failure. out holds kWin32MaxPath bytes.
uint32_t GetTempFileNameA(const char* path, const char* prefix, uint32_t unique, char* out);
// Attributes are recorded in the process and kept with the file (an extended attribute) for
// later processes; nothing else follows from them.
int SetFileAttributesA(const char* file, uint32_t attributes);
uint32_t GetFileAttributesA(const char* file);
// Whether a resource added by this process is this file or reads its faces from it, or another
// process holds the file as an added resource (added resources keep their files open under a
// shared lock, as GDI keeps them busy).
int Win32GdiFileInUse(const char* file);

// The host font folders: those of LARK_FONT_DIRS (colon-separated) when set, else "fonts" under
// XDG_DATA_HOME (default ~/.local/share), ~/.fonts and "fonts" under each XDG_DATA_DIRS folder.
std::vector<std::string> Win32HostFontFolders();

// The scan cache, which spares later processes opening every host font file:
// "lark/gdi-fonts.cache" under XDG_CACHE_HOME when absolute, else under ~/.cache; empty (no cache)
// without either. Entries are keyed by path, modification time, size and inode; a file that is
// damaged, not ours or from another FreeType is ignored and rewritten.
std::string Win32GdiFontCachePath();
// How many host font files the last scan opened, the others answered by the cache (tests).
size_t Win32GdiLastScanOpened();

// The system font's character set (0 unless set).
void Win32GdiSetSystemFontCharSet(int charSet);
// Forgets the scanned host faces and every added resource (tests).
void Win32GdiResetFaces();

// National-language support: the ANSI code page, and whether the text layer converts a code page.
unsigned GetACP();
int IsValidCodePage(unsigned codePage);
