// The font-engine client over the test engine: references, missing interfaces, refused
// references, re-resolution after an unregister, and the wrappers' calls.
#include "frame/fontengine/kv_client.h"

#include <cstring>
#include <string>

#include "frame/fontengine/tests/kv_env.h"

namespace kd = kernova_double;
using Tessel_NT_MT::CKVFontDict;

namespace {

// Walks one object through adopting, copying, assigning and moving, checking the count after each
// step: 1, 2, 3, still 3 after self-assignment and after the move.
TEST_F(KVTest, HoldersCountTheirReferences) {
  KVObject font = kd::New(kd::Kind::FontDict, "Minion");
  {
    // True takes over the creation reference, so the count stays at 1.
    CKVObjectRef adopted(font, true);
    EXPECT_EQ(kd::Refs(font), 1);
    CKVObjectRef copy(adopted);
    EXPECT_EQ(kd::Refs(font), 2);
    CKVObjectRef assigned;
    assigned = copy;
    EXPECT_EQ(kd::Refs(font), 3);
    // The *& form keeps this a real self-assignment without a compiler warning; releasing before
    // adding would be the danger it probes.
    assigned = *&assigned;
    EXPECT_EQ(kd::Refs(font), 3);
    CKVObjectRef moved(std::move(copy));
    // The move empties its source, so only adopted, assigned and moved release at the end of the
    // block, which takes 3 down to 0.
    EXPECT_FALSE(copy.IsSet());
    EXPECT_EQ(kd::Refs(font), 3);
  }
  EXPECT_EQ(kd::Live(), 0);
}

TEST_F(KVTest, ARefusedReferenceLeavesTheHolderEmpty) {
  KVObject font = kd::New(kd::Kind::FontDict, "Minion");
  kd::RefuseAddRef(true);
  // False asks for a reference of the holder's own, which the engine now refuses; keeping the
  // pointer would later release a reference never taken.
  CKVObjectRef held(font, false);
  EXPECT_FALSE(held.IsSet());
  CKVFontDict dict(font, false);
  EXPECT_FALSE(dict.IsSet());
  kd::RefuseAddRef(false);
  // Still the creation reference alone: neither failed holder added or released anything.
  EXPECT_EQ(kd::Refs(font), 1);
  CKVObjectRef{font, true};  // gives the creation reference back
  EXPECT_EQ(kd::Live(), 0);
}

TEST_F(KVTest, WithoutTheBaseInterfaceNothingIsReferenced) {
  // Only Release is left out, yet AddRef is not called either: the interface binds as a whole or
  // not at all.
  kd::Omit("KVBaseInterface", "Release");
  KVObject font = kd::New(kd::Kind::FontDict, "Minion");
  CKVObjectRef held(font, false);
  EXPECT_FALSE(held.IsSet());
  EXPECT_EQ(kd::Calls("KVBaseInterface/AddRef"), 0);
  EXPECT_EQ(kd::Refs(font), 1);
}

TEST_F(KVTest, FamilyFontWithoutBaseInterfaceIsEmpty) {
  KVObject family = kd::New(kd::Kind::Family);
  KVObject font = kd::New(kd::Kind::FontDict, "Lent");
  // The family lends this font, so GetNthFont hands out a pointer without a reference for the
  // caller.
  kd::Find(family)->lent = font;
  {
    CKVFamily holder(family, true);
    CKVFontDict got = holder.GetNthFont(0);
    ASSERT_TRUE(got.IsSet());
    EXPECT_EQ(got.Get(), font);
    EXPECT_EQ(kd::Refs(font), 2);  // the holder's own; the family's stays
  }
  // The end of the block gave back the reference that got had taken, leaving the creation one.
  EXPECT_EQ(kd::Refs(font), 1);

  // With Base gone the family still answers, but the font is not held; the family itself can no
  // longer be released either, so it is dropped by hand.
  CKVFamily holder(family, true);
  kd::Remove("KVBaseInterface");
  CKVFontDict got = holder.GetNthFont(0);
  // One call from the block above and one now: the family is asked even though the font it returns
  // cannot be held.
  EXPECT_EQ(kd::Calls("KVFamilyInterface/GetNthFont"), 2);
  EXPECT_FALSE(got.IsSet());
  EXPECT_EQ(kd::Refs(font), 1);
  holder.Detach();
}

TEST_F(KVTest, FindFontByIDWithoutFontDictInterfaceKeepsTheEnginesOutput) {
  CKVFontSet set = KVFontSetNew(0);
  ASSERT_TRUE(set.IsSet());
  CKVFontDict found = set.FindFontByID("a.ttf#7");
  ASSERT_TRUE(found.IsSet());
  // The test engine names the found font after the ID with "ID" in front, which shows that the
  // string arrived whole.
  EXPECT_EQ(kd::Find(found.Get())->name, "IDa.ttf#7");
  EXPECT_EQ(kd::Refs(found.Get()), 1);  // adopted
  found.Reset();

  kd::Remove("KVFontDictInterface");
  // Both baselines are read after found.Reset(), so its release is not mistaken for one made by
  // the failing lookup.
  const int32_t releases = kd::Calls("KVBaseInterface/Release");
  const int32_t live = kd::Live();
  CKVFontDict missing = set.FindFontByID("a.ttf#8");
  EXPECT_FALSE(missing.IsSet());
  // The font set's own interface is still bound, so the engine is asked a second time; only
  // wrapping its answer fails.
  EXPECT_EQ(kd::Calls("KVFontSetInterface/FindFontByID"), 2);
  EXPECT_EQ(kd::Calls("KVBaseInterface/Release"), releases);
  EXPECT_EQ(kd::Live(), live + 1);  // the engine's font is left as it gave it
}

// After the unregister count moves, the first call on each interface asks for it again; one that
// cannot be resolved gives 0 and calls nothing.
TEST_F(KVTest, TablesResolveAgainAfterAnUnregister) {
  KVObject text = KVNewText(nullptr, nullptr, 0, 0);
  ASSERT_NE(text, nullptr);
  KVObject list = KVNewEmptyTextList();
  ASSERT_NE(list, nullptr);
  // Read after each interface has been used once, so any later rise means the table was asked for
  // again.
  const int32_t textAsks = kd::Asks("KVNewTextInterface");
  const int32_t listAsks = kd::Asks("KVNewTextListInterface");
  // The temporary adopts the new object and releases it at the end of the statement, so it does
  // not count in the final Live() check.
  CKVObjectRef{KVNewCPText(nullptr, nullptr, 0, 0), true};
  EXPECT_EQ(kd::Asks("KVNewTextInterface"), textAsks);  // current: not asked again

  // An unrelated interface is used on purpose: the text tables themselves stay available and only
  // the count tells them apart from stale ones.
  kd::Remove("KVRasterWarningInterface");  // any unregister moves the count
  kd::Restore("KVRasterWarningInterface");
  CKVObjectRef{KVNewFontInstText(nullptr, nullptr, 0, 0), true};
  EXPECT_GT(kd::Asks("KVNewTextInterface"), textAsks);
  const int32_t textAsksAfter = kd::Asks("KVNewTextInterface");
  CKVObjectRef{KVNewText(nullptr, nullptr, 0, 0), true};
  // The call before had already refreshed the table, so this one asks no further.
  EXPECT_EQ(kd::Asks("KVNewTextInterface"), textAsksAfter);
  CKVObjectRef{KVNewTextList(nullptr, nullptr, 3), true};
  // The list table is refreshed separately, on its own first use after the count moved.
  EXPECT_GT(kd::Asks("KVNewTextListInterface"), listAsks);

  kd::Remove("KVNewTextInterface");
  const int32_t made = kd::Calls("KVNewTextInterface/NewText");
  EXPECT_EQ(KVNewText(nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(kd::Calls("KVNewTextInterface/NewText"), made);
  EXPECT_EQ(KVNewTextAvailable(5), 0);
  // Removing the text interface leaves the list interface usable.
  EXPECT_EQ(KVNewTextListAvailable(5), 5);
  kd::Restore("KVNewTextInterface");
  // Another unregister after the restore moves the count again, so the next probe asks afresh and
  // finds the text interface back.
  kd::Remove("KVRasterWarningInterface");
  EXPECT_EQ(KVNewTextAvailable(5), 5);
  // Both objects outlived the rebinding of their tables; adopting them here returns their creation
  // references.
  CKVObjectRef{text, true};
  CKVObjectRef{list, true};
  EXPECT_EQ(kd::Live(), 0);
}

TEST_F(KVTest, CreationWrappersCallTheirMembers) {
  KVObject base = kd::New(kd::Kind::FontDict, "Base");
  struct Case {
    const char* member;
    KVObject made;
  };
  // All creators run while this array is initialised, before the loop checks any count, so each
  // member must show exactly one call.
  const Case cases[] = {
      {"KVFontDictInterface/NewFauxFont", KVFontDictNewFauxFont(nullptr, nullptr)},
      {"KVFontDictInterface/NewSyntheticFont", KVFontDictNewSyntheticFont(base, 1.5f, 0, 0)},
      {"KVFontDictInterface/NewCompositeFont", KVFontDictNewCompositeFont(nullptr, nullptr, 0)},
      {"KVFontDictInterface/NewCopiedFont", KVFontDictNewCopiedFont(base, nullptr)},
      {"KVEncodingInterface/NewFromPreDefEncoding", KVEncodingNewFromPreDefEncoding(1)},
      {"KVEncodingInterface/NewFromKVCMap", KVEncodingNewFromKVCMap(nullptr)},
      {"KVEncodingInterface/NewFromGlyphNames", KVEncodingNewFromGlyphNames(nullptr, 0, 1)},
      {"KVEncodingInterface/NewFromCodePage", KVEncodingNewFromCodePage(1252)},
      {"KVEncodingInterface/NewFromcmap", KVEncodingNewFromcmap(3, 1, -1, -1)},
      {"KVEncodingInterface/NewEncodingInstance",
       KVEncodingNewInstance(base, 0, nullptr, 0, 3, 1, -1, -1, 0)},
      {"KVPSFontGeneratorInterface/NewPSFontGenerator", KVNewPSFontGenerator(nullptr, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kd::Calls(c.member), 1) << c.member;
    ASSERT_NE(c.made, nullptr) << c.member;
    // Exactly one reference: the wrapper adds none to the engine's own.
    EXPECT_EQ(kd::Refs(c.made), 1) << c.member;
    CKVObjectRef{c.made, true};
  }
  // The loop has released the synthetic font, so its pointer is used here only as a key that must
  // no longer be found.
  EXPECT_EQ(kd::Find(cases[1].made), nullptr);
  CKVObjectRef{base, true};
  EXPECT_EQ(kd::Live(), 0);
  // A missing member keeps the whole interface unbound: nothing is called.
  kd::Remove("KVEncodingInterface");
  kd::Restore("KVEncodingInterface");
  // The remove and restore just before move the unregister count, so the next call binds again and
  // meets the gap. GetCMap is not the member being called, which is the point.
  kd::Omit("KVEncodingInterface", "GetCMap");
  EXPECT_EQ(KVEncodingNewFromCodePage(1252), nullptr);
  // The single call is the one from the table of cases.
  EXPECT_EQ(kd::Calls("KVEncodingInterface/NewFromCodePage"), 1);
}

TEST_F(KVTest, FontDictAccessorsAndFontSetOperations) {
  CKVFontSet set = KVFontSetNew(1);
  ASSERT_TRUE(set.IsSet());
  Tessel_NT_MT::CKVFontMatch match = set.FindFontSimple("Adobe-Japan1", 0);
  ASSERT_TRUE(match.font.IsSet());
  EXPECT_STREQ(match.name.Text(), "Adobe-Japan1");
  EXPECT_STREQ(match.font.GetFontName().Text(), "Adobe-Japan1");
  // Six bytes hold "Adobe" and its terminating null exactly; for the other names below only the
  // true result is checked.
  char buffer[6];
  EXPECT_TRUE(match.font.GetFamilyName(buffer, sizeof buffer, 0));
  EXPECT_STREQ(buffer, "Adobe");
  EXPECT_TRUE(match.font.GetFullName(buffer, sizeof buffer, 0));
  EXPECT_TRUE(match.font.GetStyleName(buffer, sizeof buffer, 0));
  EXPECT_TRUE(match.font.GetPlatformMenuName(3, 1, buffer, sizeof buffer));
  Tessel_NT_MT::CKVROS ros;
  ASSERT_TRUE(match.font.GetROS(&ros));
  // The registry and ordering are the two halves of the name around the hyphen.
  EXPECT_STREQ(ros.registry.Text(), "Adobe");
  EXPECT_STREQ(ros.ordering.Text(), "Japan1");
  EXPECT_EQ(ros.supplement, 6);
  CKVFontDict component = match.font.GetNthComposedComponent(2);
  // The index 2 comes back in the component's name, proving it was passed on.
  EXPECT_EQ(kd::Find(component.Get())->name, "Adobe-Japan1#2");
  set.AddFont(match.font, 1);
  set.RemoveFont(match.font);
  KVComponentFontsAdd(nullptr, match.font, 0, 0);
  // AddFont, RemoveFont and KVComponentFontsAdd are called without looking at a result, so the
  // absence of a pending error is what vouches for them.
  EXPECT_FALSE(TakeError());

  // An engine error is noted, and the accessor answers false.
  match.font.StreamForPDF(nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
  EXPECT_TRUE(TakeError());
  CKVFontDict plain = set.FindFont("Plain").font;
  // The same ros is passed again; only the false answer matters for a font without these values.
  EXPECT_FALSE(plain.GetROS(&ros));
  CKVFontDict nameless(kd::New(kd::Kind::FontDict), true);
  EXPECT_FALSE(nameless.GetFamilyName(buffer, sizeof buffer, 0));
  EXPECT_TRUE(TakeError());

  KVObject cmap = set.FindCMap("UniJIS-UCS2-H");
  ASSERT_NE(cmap, nullptr);
  CKVObjectRef{cmap, true};
  kd::Remove("KVCMapInterface");
  EXPECT_EQ(set.FindCMap("UniJIS-UCS2-H"), nullptr);
  // One call, from the lookup that worked: without the CMap interface the font set is not even
  // asked, unlike FindFontByID without the font dict interface.
  EXPECT_EQ(kd::Calls("KVFontSetInterface/FindCMap"), 1);

  // Held font dicts whose interface went away answer false and call nothing.
  kd::Remove("KVFontDictInterface");
  // Read after the removal, so the three refused accessors can be checked against it.
  const int32_t names = kd::Calls("KVFontDictInterface/GetFamilyName");
  EXPECT_FALSE(match.font.GetFamilyName(buffer, sizeof buffer, 0));
  EXPECT_FALSE(match.font.GetPlatformMenuName(3, 1, buffer, sizeof buffer));
  EXPECT_FALSE(match.font.GetROS(&ros));
  EXPECT_EQ(kd::Calls("KVFontDictInterface/GetFamilyName"), names);
}

TEST_F(KVTest, FontSetsAreOwnedByTheirHolders) {
  {
    CKVFontSet set = KVFontSetNew(0);
    EXPECT_EQ(kd::Refs(set.Get()), 1);
  }
  EXPECT_EQ(kd::Live(), 0);
  kd::Remove("KVFontSetInterface");
  EXPECT_FALSE(KVFontSetNew(0).IsSet());
  // The count stays at the one call from the block above, so the second KVFontSetNew never reached
  // the engine.
  EXPECT_EQ(kd::Calls("KVFontSetInterface/NewProc"), 1);
}

}  // namespace
