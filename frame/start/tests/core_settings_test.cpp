/*
 * Checks the thread-wide settings of the core: the values the start gives them, what their setters
 * accept, and how they behave once the thread's record is gone. Tests mostly set through the
 * public functions and read back through the getters or the record itself. Some stop the core and
 * start it again, because the host script and its lead-byte table are worked out during the start.
 */
#include <cstring>

#include "document/pd_page_resources.h"
#include "frame/colour/colour_state.h"
#include "frame/core/tests/core_test_env.h"
#include "imaging/resources/ie_ref_xobject.h"
#include "platform/win32/win32_codepage.h"
#include "support/core/as_atoms.h"
#include "support/text/as_text_errors.h"

namespace {

using CoreSettingsTest = CoreTest;

TEST_F(CoreSettingsTest, CoreStartSetsTheStartValues) {
  EXPECT_EQ(CorePrefImageFlag(), 1);
  EXPECT_EQ(CorePrefMonitorFlag(), 1);
  EXPECT_EQ(CorePrefPageLabelFlag(), 1);
  EXPECT_EQ(CoreGetBlendingGamma(), 1.0f);
  EXPECT_EQ(CoreGetAnnotDrawValue(), 1.0f);
  EXPECT_EQ(CoreGetRaiseCaughtErrors(), 0);
  // The start sets preference A near its end, after the document layer is up, so this also shows
  // that the later steps ran.
  EXPECT_EQ(CorePrefFontFlag(), 1);     // document-wide preference A
  EXPECT_EQ(CoreGetHostEncoding(), 0);  // code page 1252
  EXPECT_EQ(CoreGetPSOption(), 0);
  EXPECT_NE(CoreGetStartTime(), 0u);
  CoreThreadGlobals* g = CoreGetThreadGlobals();
  EXPECT_EQ(g->startValue, 1);
  EXPECT_NE(g->docLevelRecord, nullptr);
  EXPECT_NE(CoreGetAnnotHandlerRegistry(), nullptr);
  EXPECT_NE(CoreGetActionHandlerRegistry(), nullptr);
  ASSERT_NE(g->leadBytes, nullptr);
  // Code page 1252 is single-byte, so no byte value may be marked as a lead byte.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(g->leadBytes[b], 0) << b;
}

// The start leaves the flag reading 1, yet setting 1 makes it read 0: the getter does not simply
// return the last value given.
TEST_F(CoreSettingsTest, MonitorFlagReadsZeroAfterAnySet) {
  CoreSetPrefMonitorFlag(1);
  EXPECT_EQ(CorePrefMonitorFlag(), 0);
  EXPECT_EQ(CoreIsMonitorProfile(reinterpret_cast<void*>(1)), 0);
  EXPECT_EQ(CorePrefAlwaysOn(), 1);
}

// Hidden subtypes are kept as one bit each in a mask. "Text" owns bit 0x1; "3D" has no bit, so
// hiding it leaves the mask at 0x1 and it still reads as shown.
TEST_F(CoreSettingsTest, HiddenAnnotationSubtypes) {
  const ASAtom text = ASAtomFromString("Text");
  CoreSetAnnotHidden(text, 1);
  EXPECT_EQ(CoreGetAnnotHidden(text), 1);
  EXPECT_EQ(CoreGetThreadGlobals()->annotHidden, 0x1u);
  const ASAtom other = ASAtomFromString("3D");
  CoreSetAnnotHidden(other, 1);
  EXPECT_EQ(CoreGetThreadGlobals()->annotHidden, 0x1u);
  EXPECT_EQ(CoreGetAnnotHidden(other), 0);
  EXPECT_EQ(AnnotSubtypeBit(other), 0u);
  // Samples across the mask, from bit 1 for "Link" to bit 22 for "TrapNet", catch a subtype list
  // that has shifted.
  const struct {
    const char* name;
    ASUns32 bit;
  } bits[] = {{"Link", 0x2}, {"Square", 0x10}, {"Popup", 0x8000}, {"TrapNet", 0x400000}};
  for (const auto& b : bits) EXPECT_EQ(AnnotSubtypeBit(ASAtomFromString(b.name)), b.bit) << b.name;
  CoreSetAnnotHidden(text, 0);
  EXPECT_EQ(CoreGetThreadGlobals()->annotHidden, 0u);
}

TEST_F(CoreSettingsTest, LibraryVersionIsSevenFive) {
  ASUns16 major = 0, minor = 0;
  CoreGetLibraryVersion(&major, &minor);
  EXPECT_EQ(major, 7);
  EXPECT_EQ(minor, 5);
}

TEST_F(CoreSettingsTest, ColourPreferencesOnlyForKindsOneThreeAndFour) {
  // Zeroed first so that the change to 1 can be seen: the ignored kind 2 leaves it at 0, and the
  // accepted kind 3 raises it.
  CoreSetColorStateValue(0);
  CoreSetColorPrefByKind(2, 9);
  EXPECT_EQ(CoreGetColorPrefByKind(2), 0);
  EXPECT_EQ(CoreGetColorStateValue(), 0);
  CoreSetColorPrefByKind(3, 9);
  EXPECT_EQ(CoreGetColorPrefByKind(3), 9);
  EXPECT_EQ(CoreGetColorStateValue(), 1);
  EXPECT_EQ(CoreGetColorDefaultFlagByKind(5), 0);
  ASInt32 first = -1;
  CoreSetColorPair(4, 5);
  CoreGetColorPair(&first, nullptr);
  EXPECT_EQ(first, 4);
}

TEST_F(CoreSettingsTest, DrawOverrideWritesOnlyWhenSet) {
  // 77 and the nines are marker values: they must survive the first call, which answers 0 and
  // writes nothing. Null outputs are skipped in both calls.
  ASUns16 v1 = 77;
  CoreDrawOverrideRec r1{{9, 9, 9, 9, 9}};
  EXPECT_EQ(CoreGetDrawOverride(&v1, nullptr, &r1, nullptr), 0);
  EXPECT_EQ(v1, 77);
  CoreThreadGlobals* g = CoreGetThreadGlobals();
  g->drawOverrideFlag = 1;
  g->drawOverrideValue1 = 3;
  g->drawOverride1 = {{1, 2, 3, 4, 5}};
  EXPECT_EQ(CoreGetDrawOverride(&v1, nullptr, &r1, nullptr), 1);
  EXPECT_EQ(v1, 3);
  EXPECT_EQ(r1.words[4], 5);
}

TEST_F(CoreSettingsTest, ThreadPathPreferenceKeepsItsOwnCopy) {
  ASFileSys fs = ASGetDefaultFileSys();
  ASPathName path = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), "/tmp/x.pdf", nullptr);
  ASSERT_NE(path, nullptr);
  CoreSetThreadPathPref(5, fs, path);
  // Releasing the caller's path before reading the preference shows that the setter copied it. The
  // getter hands out a path that the caller must release in turn.
  ASFileSysReleasePathName(fs, path);
  ASFileSys outFs = nullptr;
  ASPathName outPath = nullptr;
  EXPECT_EQ(CoreGetThreadPathPref(&outFs, &outPath), 5);
  EXPECT_EQ(outFs, fs);
  ASSERT_NE(outPath, nullptr);
  ASFileSysReleasePathName(fs, outPath);
  CoreSetThreadPathPref(6, fs, nullptr);
  // The variable still holds the name released above, so the null check proves that the getter
  // writes null rather than leaving the output alone.
  EXPECT_EQ(CoreGetThreadPathPref(nullptr, &outPath), 6);
  EXPECT_EQ(outPath, nullptr);
}

// The core start hands the reference-form settings and target opener to the resource walks, so
// walks and the transparency check follow reference forms as the drawing does.
TEST_F(CoreSettingsTest, ResourceWalksReadTheThreadReferenceSettings) {
  const PDResourceWalkProcs& procs = PDResourceWalkGetProcs();
  EXPECT_EQ(procs.refXObjectOpenTarget, &PDRefXObjectOpenTarget);
  // The settings reader is tested by its results, not its address: it must return the mode, file
  // system and path that the thread path preference holds.
  ASSERT_NE(procs.refXObjectSettings, nullptr);
  ASFileSys fs = ASGetDefaultFileSys();
  ASPathName path = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), "/tmp/base/", nullptr);
  CoreSetThreadPathPref(1, fs, path);
  ASInt32 mode = 0;
  ASFileSys outFs = nullptr;
  ASPathName outPath = nullptr;
  procs.refXObjectSettings(&mode, &outFs, &outPath);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(outFs, fs);
  ASSERT_NE(outPath, nullptr);
  EXPECT_NE(outPath, path);  // a copy of its own
  ASFileSysReleasePathName(fs, outPath);
  ASFileSysReleasePathName(fs, path);
  CoreSetThreadPathPref(0, nullptr, nullptr);
  procs.refXObjectSettings(&mode, nullptr, nullptr);
  EXPECT_EQ(mode, 0);
}

TEST_F(CoreSettingsTest, EncodingTablesFollowCodePage1252) {
  CoreThreadGlobals* g = CoreGetThreadGlobals();
  // Tab, line feed, carriage return and printable ASCII keep their value in both directions.
  for (int b : {9, 10, 13, 32, 65, 126}) {
    EXPECT_EQ(g->pdfToHost[b], b);
    EXPECT_EQ(g->hostToPDF[b], b);
  }
  // -1 marks a PDFDocEncoding byte with no counterpart in the host code page.
  for (int b : {0, 8, 14, 23, 127}) EXPECT_EQ(g->pdfToHost[b], -1) << b;
  EXPECT_EQ(g->pdfToHost[0x1F], 0x98);  // tilde
  // bullet, euro, em dash, OE and a-grave: PDFDocEncoding byte against the code page's byte.
  const struct {
    int pdf, host;
  } pairs[] = {{0x80, 0x95}, {0xA0, 0x80}, {0x84, 0x97}, {0x96, 0x8C}, {0xE0, 0xE0}};
  // Each pair is checked both ways because the same number means different characters in the two
  // tables: PDF byte 0x80 is the bullet, host byte 0x95, while host byte 0x80 is the euro, PDF
  // byte 0xA0.
  for (const auto& p : pairs) {
    EXPECT_EQ(g->pdfToHost[p.pdf], p.host) << p.pdf;
    EXPECT_EQ(g->hostToPDF[p.host], p.pdf) << p.host;
  }
}

TEST_F(CoreSettingsTest, PSOptionWithoutARecordIsQuiet) {
  CoreSetPSOption(1);
  EXPECT_EQ(CoreGetPSOption(), 1);
  // The stop destroys the thread's record. From here getters must answer 0, and setters must
  // return without creating a record or raising.
  CoreStop();
  EXPECT_EQ(CoreGetPSOption(), 0);
  CoreSetPSOption(1);
  EXPECT_EQ(CoreGetThreadPathPref(nullptr, nullptr), 0);
  CoreSetThreadPathPref(1, nullptr, nullptr);
  EXPECT_EQ(CoreIsLeadByte(reinterpret_cast<const ASUns8*>("a")), 0);
}

TEST_F(CoreSettingsTest, HostScriptCreatesTheRecordAndOwnsTheTable) {
  CoreStop();
  ASSERT_EQ(CoreGetThreadGlobals(), nullptr);
  // Unlike the setters that stay quiet without a record, this one creates it, so the host script
  // can be set before the core start.
  CoreSetHostScript(128, nullptr);
  ASSERT_NE(CoreGetThreadGlobals(), nullptr);
  EXPECT_EQ(CoreGetHostEncoding(), 128);
  // Allocated with the library's allocator because the record takes the table over and later
  // releases it with ASFree; the test must not free it.
  auto* table = static_cast<ASUns8*>(ASCallocOrRaise(1, 256));
  table[0x81] = 1;
  CoreSetHostScript(128, table);
  const ASUns8 lead = 0x81, single = 0x41;
  EXPECT_EQ(CoreIsLeadByte(&lead), 1);
  EXPECT_EQ(CoreIsLeadByte(&single), 0);
  // The table speaks only for the current host script, 128. Asked about 129 or 0, even 0x81 is not
  // a lead byte.
  EXPECT_EQ(CoreIsHostLeadByte(129, &lead), 0);
  EXPECT_EQ(CoreIsHostLeadByte(0, &lead), 0);
  EXPECT_TRUE(CoreHostIsMultiByte());
  // Only the first character counts, and a lead byte at the end of the string has no trail byte:
  // 0x81 0x40 gives 1, a lone 0x81 gives 0, and "A" followed by 0x81 gives 0.
  const struct {
    const char* bytes;
    ASInt32 trail;
  } chars[] = {{"\x81\x40", 1}, {"\x81", 0}, {"A\x81", 0}, {"", 0}};
  for (const auto& c : chars)
    EXPECT_EQ(HostCharTrailBytes(reinterpret_cast<const ASUns8*>(c.bytes)), c.trail) << c.bytes;
  // The core start replaces the table with its own; the stop frees it.
  ASSERT_EQ(RaisedBy([] { CoreStart(nullptr); }), 0u);
  EXPECT_EQ(CoreGetHostEncoding(), 0);
  EXPECT_FALSE(CoreHostIsMultiByte());
  EXPECT_EQ(HostCharTrailBytes(reinterpret_cast<const ASUns8*>("\x81\x40")), 0);
}

TEST_F(CoreSettingsTest, TextErrorsTakeTheHostEncodingOnceTheCoreStarted) {
  ASText text = ASTextFromEncoded("Disk full", 0);
  const ASErrorCode code = RaisedBy([&] { ASRaiseWithText(4, text); });
  // Only the high half is compared, since the low half identifies the registered message and may
  // vary.
  EXPECT_EQ(code & 0xFFFF0000u, 0x400C0000u);
  EXPECT_STREQ(ASGetRegisteredErrorString(code), "Disk full");
  ASFreeRegisteredErrorStrings();
}

TEST_F(CoreSettingsTest, FrontEndStopWithNoOpenDocumentsDoesNothing) {
  EXPECT_EQ(CoreGetThreadGlobals()->openDocCount, 0);
  EXPECT_EQ(RaisedBy([] { CoreFrontEndStop(); }), 0u);
}

}  // namespace

namespace {

TEST_F(CoreSettingsTest, HostScriptAndLeadBytesFollowTheAnsiCodePage) {
  CoreStop();
  // The code page must change before the start, which reads it once. It is put back before the
  // assertion, so a failed start cannot leave 932 set for later tests.
  Win32SetACP(932);
  const ASErrorCode code = RaisedBy([] { CoreStart(nullptr); });
  Win32SetACP(0);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(CoreGetHostEncoding(), 128);
  // In code page 932, 0x81 opens a two-byte character, while 0xB1 is a half-width katakana that
  // stands alone despite its high bit.
  const ASUns8 lead = 0x81, single = 0x41, kana = 0xB1;
  EXPECT_EQ(CoreIsLeadByte(&lead), 1);
  EXPECT_EQ(CoreIsLeadByte(&single), 0);
  EXPECT_EQ(CoreIsLeadByte(&kana), 0);
  // Host text is no longer PDFDocEncoding: forced or not, it becomes UTF-16.
  const ASUns8 host[] = {'A'};
  ASUns8 out[8] = {};
  // One host byte becomes four: the byte order mark FE FF, then 00 and 41 for "A".
  EXPECT_EQ(CoreHostToPDFText(0, host, 1, out, sizeof out), 4);
  EXPECT_EQ(out[0], 0xFE);
  EXPECT_EQ(out[3], 'A');
}

}  // namespace
