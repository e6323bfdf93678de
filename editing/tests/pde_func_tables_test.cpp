// The layer's published function tables: the versions each server answers, one table per thread
// and kind until its destroy proc drops it, the permission-checked entries of the first tables
// against the plain ones of the second, and entries by selector.
#include <gtest/gtest.h>

#include "document/pd_perm.h"
#include "editing/fonts/pde_font.h"
#include "editing/fonts/pde_font_create.h"
#include "editing/fonts/pde_font_write.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/fonts/pde_sys_font_cid_widths.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/images/pde_form.h"
#include "editing/images/pde_image.h"
#include "editing/images/pde_image_data_objects.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_element.h"
#include "editing/pde_oc_content.h"
#include "editing/pde_path.h"
#include "editing/pde_shading.h"
#include "editing/pe_utils.h"
#include "editing/tests/editing_env.h"
#include "editing/text/pde_text.h"
#include "editing/wrappers/pdf_function_grafon.h"
#include "editing/writer/pde_res_names.h"
#include "editing/writer/pde_stream_objects.h"
#include "support/core/as_memory.h"

namespace {

using editing_test::EditingTest;

// Raised by calling a selector that lies within a table's count but has no function behind it.
constexpr ASErrorCode kNotProvided = 0x400B0007;
// Raised by a permission-checked entry when the document's security handler refuses the edit.
constexpr ASErrorCode kNoModify = 0x40030028;

ASAtom A(const char* name) { return ASAtomFromString(name); }
// Fetches the calling thread's first table, whose entries ask the document for permission where an
// edit needs it. The result is null when the server does not serve the version.
ASFuncTable First(const char* name, ASUns32 version) { return ASFuncTableGet(A(name), version); }
// Fetches the companion table, which has the same selectors but holds plain functions where the
// first table holds checked ones.
ASFuncTable Second(const char* name, ASUns32 version) {
  return ASFuncTableGetCompanion(A(name), version);
}
// Slot 0 holds the table's header instead of a function, so selectors run from 1 up to and
// including this count.
ASUns32 CountOf(ASFuncTable table) { return table[0].header->count; }
// The cast fixes the signature, so the result can be compared with a table entry or put in its
// place.
ASFuncTableProc Zero() { return ASFuncTableProcOf(static_cast<ASInt32 (*)()>(&ASProcReturnZero)); }

TEST_F(EditingTest, EachServerAnswersItsVersionsOnly) {
  // Version 0 is served by three of the servers, but PDFEditPrivate starts at 6 and refuses 0 and
  // 5. Nothing above a server's own version is served, including values with the high bit set.
  const struct {
    const char* name;
    ASUns32 count;
    ASUns32 version;
    std::vector<ASUns32> served;
    std::vector<ASUns32> refused;
  } cases[] = {
      {"PDFEditRead", 154, 0x70005, {0, 0x70005}, {0x70006, 0x80070000}},
      {"PDFEditWrite", 139, 0x70005, {0, 0x70005}, {0x70006, 0x80000000}},
      {"PDFEditPrivate", 34, 0x70000, {6, 0x70000}, {0, 5, 0x70001, 0x80070000}},
      {"PDSysFont", 15, 0x40000, {0, 0x40000}, {0x40001, 0xFFFFFFFF}},
  };
  for (const auto& c : cases) {
    for (ASUns32 v : c.refused) {
      // A refused version is answered with null from both lookups; no error is raised.
      EXPECT_EQ(First(c.name, v), nullptr) << c.name << " " << std::hex << v;
      EXPECT_EQ(Second(c.name, v), nullptr) << c.name << " " << std::hex << v;
    }
    for (ASUns32 v : c.served) {
      ASFuncTable first = First(c.name, v);
      ASFuncTable second = Second(c.name, v);
      ASSERT_NE(first, nullptr) << c.name << " " << std::hex << v;
      ASSERT_NE(second, nullptr) << c.name;
      EXPECT_NE(first, second) << c.name;
      // The answer does not depend on which served version was asked for: a request for version 6
      // of PDFEditPrivate still yields 34 entries and version 0x70000.
      EXPECT_EQ(CountOf(first), c.count) << c.name;
      EXPECT_EQ(CountOf(second), c.count) << c.name;
      EXPECT_EQ(ASFuncTableGetVersion(first), c.version) << c.name;
      // Later requests on the thread get the table made by the first.
      EXPECT_EQ(First(c.name, c.version), first) << c.name;
      EXPECT_EQ(Second(c.name, c.version), second) << c.name;
    }
  }
}

TEST_F(EditingTest, ADestroyProcDropsTheTableAndTheNextRequestBuildsAnother) {
  ASFuncTable first = First("PDFEditRead", 0x70005);
  ASFuncTable second = Second("PDFEditRead", 0x70005);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // A mark on each table shows whether a later request hands out the same one.
  ASFuncTableReplaceEntry(first, 38, Zero(), 0);
  ASFuncTableReplaceEntry(second, 38, Zero(), 0);
  // The server is reached through the first table's header, so it has to be read before that table
  // is destroyed. The server itself outlives the table and is used again below for the companion.
  ASFuncTableServer server = first[0].header->server;
  // From here on `first` must not be touched.
  server->destroy(server, server->clientValue);
  ASFuncTable again = First("PDFEditRead", 0x70005);
  ASSERT_NE(again, nullptr);
  // The mark is gone, so this is a newly built table. Comparing pointers would prove nothing,
  // since the new table may be allocated at the old address.
  EXPECT_EQ(ASFuncTableGetEntry(again, 38), ASFuncTableProcOf(&ASNoOp));
  // The second table is untouched by the first's destroy proc, and has one of its own.
  EXPECT_EQ(Second("PDFEditRead", 0x70005), second);
  EXPECT_EQ(ASFuncTableGetEntry(second, 38), Zero());
  // The companion has its own destroy proc, which reports 0. After it `second` is no longer valid
  // either.
  EXPECT_EQ(server->companionDestroy(server, server->clientValue), 0);
  ASFuncTable secondAgain = Second("PDFEditRead", 0x70005);
  ASSERT_NE(secondAgain, nullptr);
  // A fresh companion again has the do-nothing entry at 38, so neither mark stays behind for later
  // tests on this thread.
  EXPECT_EQ(ASFuncTableGetEntry(secondAgain, 38), ASFuncTableProcOf(&ASNoOp));
}

TEST_F(EditingTest, TheCoreTableLooksUpTheFirstTable) {
  ASFuncTable core = ASFuncTableGet(A("Core"), 0x50000);
  ASSERT_NE(core, nullptr);
  using Get = ASFuncTable(ASAtom, ASUns32);
  // Selector 10 of the Core table is the lookup itself, and it must return the very table that a
  // direct request gives.
  EXPECT_EQ(ASFuncTableCall<Get>(core, 10, A("PDFEditWrite"), 0x70005),
            First("PDFEditWrite", 0x70005));
  // A version the server refuses comes back as null through this route too.
  EXPECT_EQ(ASFuncTableCall<Get>(core, 10, A("PDFEditWrite"), 0x70006), nullptr);
}

TEST_F(EditingTest, PlaceholderEntriesDoNothingAnswerZeroOrRaise) {
  ASFuncTable read = First("PDFEditRead", 0x70005);
  ASFuncTable write = First("PDFEditWrite", 0x70005);
  ASFuncTable priv = First("PDFEditPrivate", 0x70000);
  ASSERT_TRUE(read && write && priv);
  // Zero from RaisedBy means that the call returned without raising an error.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<void()>(read, 38); }), 0u);
  EXPECT_EQ(ASFuncTableCall<ASInt32()>(read, 39), 0);
  EXPECT_EQ(ASFuncTableCall<ASInt32()>(write, 32), 0);
  // 154 equals the table's count, so the last slot is in range and filled with a proc that raises,
  // not left empty.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<void()>(read, 154); }), kNotProvided);
  // Selector 34 is likewise the last one of the private table.
  for (ASUns32 s : {4u, 5u, 34u})
    EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<void()>(priv, s); }), kNotProvided) << s;
}

TEST_F(EditingTest, EntriesSitAtTheirSelectors) {
  // Callers reach functions by these numbers, so an entry inserted or dropped in a table would
  // shift those after it and show up here. Entries that differ between the two tables, such as
  // read 1, read 62 and write 47, are left out because each row must hold for both.
  const struct {
    const char* table;
    ASUns32 version;
    ASUns32 selector;
    ASFuncTableProc proc;
  } cases[] = {
      {"PDFEditRead", 0x70005, 2, ASFuncTableProcOf(&PDEContentGetAttrs)},
      {"PDFEditRead", 0x70005, 3, ASFuncTableProcOf(&PDEContentGetResources)},
      {"PDFEditRead", 0x70005, 121, ASFuncTableProcOf(&PDEFontGetAttachedSysFont)},
      {"PDFEditRead", 0x70005, 7, ASFuncTableProcOf(&PDEElementGetGStateOrRaise)},
      {"PDFEditRead", 0x70005, 25, ASFuncTableProcOf(&PDEImageGetAttrs)},
      {"PDFEditRead", 0x70005, 52, ASFuncTableProcOf(&PDERelease)},
      {"PDFEditRead", 0x70005, 98, ASFuncTableProcOf(&PDEExtGStateGetOPStroke)},
      {"PDFEditRead", 0x70005, 79, ASFuncTableProcOf(&PDEShadingGetCosObj)},
      {"PDFEditRead", 0x70005, 85, ASFuncTableProcOf(&PDESoftMaskGetCosObjOut)},
      {"PDFEditRead", 0x70005, 130, ASFuncTableProcOf(&PDETextGetRun)},
      {"PDFEditRead", 0x70005, 146, ASFuncTableProcOf(&PDEPaletteJPXGetNumEntries)},
      {"PDFEditRead", 0x70005, 153, ASFuncTableProcOf(&PDEColorSpaceJPXGetData)},
      {"PDFEditWrite", 0x70005, 1, ASFuncTableProcOf(&PDEContentCreate)},
      {"PDFEditWrite", 0x70005, 16, ASFuncTableProcOf(&PDETextCreate)},
      {"PDFEditWrite", 0x70005, 33, ASFuncTableProcOf(&PDEPSCreate)},
      {"PDFEditWrite", 0x70005, 42, ASFuncTableProcOf(&PDEResourcesMerge)},
      {"PDFEditWrite", 0x70005, 45, ASFuncTableProcOf(&PDEPlaceSetTag)},
      {"PDFEditWrite", 0x70005, 46, ASFuncTableProcOf(&PDEPlaceSetDict)},
      {"PDFEditWrite", 0x70005, 57, ASFuncTableProcOf(&PDEFontNewFromCreateRec)},
      {"PDFEditWrite", 0x70005, 66, ASFuncTableProcOf(&PDEContentAddPageAsForms)},
      {"PDFEditWrite", 0x70005, 68, ASFuncTableProcOf(&PDEFontWriteWidthsChecked)},
      {"PDFEditWrite", 0x70005, 114, ASFuncTableProcOf(&PDEElementSetOCMD)},
      {"PDFEditWrite", 0x70005, 116, ASFuncTableProcOf(&PDEContentFlattenOC)},
      {"PDFEditWrite", 0x70005, 139, ASFuncTableProcOf(&PDEFormGetBBoxInUserSpace)},
      {"PDFEditPrivate", 0x70000, 6, ASFuncTableProcOf(&PDEPDFObjectToCosObj)},
      {"PDFEditPrivate", 0x70000, 7, ASFuncTableProcOf(&PDEShadingCreateFromGrafon)},
      {"PDFEditPrivate", 0x70000, 12, ASFuncTableProcOf(&PDEFontGetEngineEncodingRef)},
      {"PDFEditPrivate", 0x70000, 13, ASFuncTableProcOf(&PDEFontReleaseEncodingHandle)},
      {"PDFEditPrivate", 0x70000, 14, ASFuncTableProcOf(&ASNoOp)},
      {"PDFEditPrivate", 0x70000, 23, ASFuncTableProcOf(&PDEReaderGetNextElem)},
      {"PDFEditPrivate", 0x70000, 31, ASFuncTableProcOf(&PDEWriterClose)},
      {"PDFEditPrivate", 0x70000, 33, ASFuncTableProcOf(&PDESetProperty)},
      {"PDSysFont", 0x40000, 1, ASFuncTableProcOf(&PDESysFontEnumerate)},
      {"PDSysFont", 0x40000, 12, ASFuncTableProcOf(&ASFreeIfNotNull)},
      {"PDSysFont", 0x40000, 15, ASFuncTableProcOf(&PDESysFontGetCIDWidths)},
  };
  // Entries are compared by address and never called, so no row needs a valid argument.
  for (const auto& c : cases) {
    ASFuncTable table = First(c.table, c.version);
    ASSERT_NE(table, nullptr) << c.table;
    EXPECT_EQ(ASFuncTableGetEntry(table, c.selector), c.proc) << c.table << " " << c.selector;
    EXPECT_EQ(ASFuncTableGetEntry(Second(c.table, c.version), c.selector), c.proc)
        << c.table << " " << c.selector;
  }
}

TEST_F(EditingTest, PointSettersThroughTheWriteTable) {
  using SetTag = void(PDEObject, ASAtom);
  using SetDict = void(PDEObject, const CosObj*, ASBool);
  using GetTag = ASAtom(PDEObject);
  using GetDict = ASBool(PDEObject, CosObj*, ASBool*);
  ASFuncTable read = First("PDFEditRead", 0x70005);
  ASFuncTable write = First("PDFEditWrite", 0x70005);
  PDDoc doc = NewDoc();
  // The second argument 0 makes a direct dictionary, matching the inline flag of 1 passed to the
  // setter below.
  const CosObj props = CosNewDict(PDDocGetCosDoc(doc), 0);
  // The point starts with a tag and no dictionary, so both values read back later must come from
  // the setters.
  PDEObject point = PDEPlaceCreate(nullptr, A("Tag"), 0);
  ASFuncTableCall<SetTag>(write, 45, point, A("Other"));
  // Setters sit in the write table and getters in the read table; the pair has to agree on the
  // same object.
  EXPECT_EQ(ASFuncTableCall<GetTag>(read, 58, point), A("Other"));
  ASFuncTableCall<SetDict>(write, 46, point, &props, 1);
  CosObj dict = CosNewNull();
  ASBool isInline = 0;
  EXPECT_TRUE(ASFuncTableCall<GetDict>(read, 59, point, &dict, &isInline));
  EXPECT_TRUE(CosObjEqual(dict, props));
  EXPECT_TRUE(isInline);
  // No dictionary: the point has no properties again.
  ASFuncTableCall<SetDict>(write, 46, point, nullptr, 0);
  // `dict` still holds the earlier properties at this moment, so the null object checked next
  // shows that the getter overwrites it even when it answers false.
  EXPECT_FALSE(ASFuncTableCall<GetDict>(read, 59, point, &dict, &isInline));
  EXPECT_TRUE(CosObjIsNull(dict));
  // Anything but a point is refused.
  PDEObject path = PDEPathCreate();
  // A path is a valid element of the wrong type. The second call passes no dictionary and is still
  // refused, so clearing the properties does not skip the type check.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<SetTag>(write, 45, path, A("Tag")); }), 0x40100002u);
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<SetDict>(write, 46, path, nullptr, 0); }),
            0x40100002u);
  PDERelease(path);
  PDERelease(point);
}

// A security handler that refuses object type 1, operation 0x15 and grants the rest.
ASInt16 RefuseContentEdits(PDDoc, ASInt32 objectType, ASInt32 operation, void*) {
  // Both numbers have to match for a refusal; any other request is granted.
  return objectType == 1 && operation == 0x15 ? kPermDenied : kPermGranted;
}

TEST_F(EditingTest, FirstTablesAskTheDocumentSecondTablesDoNot) {
  PDDoc doc = NewDoc();
  ASSERT_NE(doc, nullptr);
  // The handler and its entry are locals that the document will point to, so the entry has to be
  // taken off the document before this test returns.
  PDSecurityHandlerRec handler{};
  handler.size = sizeof handler;
  handler.requestPermission = RefuseContentEdits;
  PDSecurityHandlerEntryRec entry{};
  entry.handler = &handler;
  PDDocSetSecurityHandlerEntry(doc, &entry);
  // This comes after the handler is installed and before the first checked call, so that the
  // requests below are put to the new handler.
  PermCacheReset(doc, true);
  // Both dictionaries belong to `doc`. A checked entry finds the document to ask through the Cos
  // object it is given.
  const CosObj page = CosNewDict(PDDocGetCosDoc(doc), 1);
  const CosObj props = CosNewDict(PDDocGetCosDoc(doc), 1);

  ASFuncTable read = First("PDFEditRead", 0x70005);
  ASFuncTable plainRead = Second("PDFEditRead", 0x70005);
  ASFuncTable write = First("PDFEditWrite", 0x70005);
  ASFuncTable plainWrite = Second("PDFEditWrite", 0x70005);
  ASSERT_TRUE(read && plainRead && write && plainWrite);
  using CreateContent = PDEContent(const CosObj*, const CosObj*);
  using ContainerContent = PDEContent(PDEContainer);
  using CreateContainer = PDEContainer(ASAtom, const CosObj*, ASBool);

  // The checked entry raises before it makes any content, so there is nothing to release.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<CreateContent>(read, 1, &page, nullptr); }), kNoModify);
  PDEContent content = nullptr;
  // The same selector and arguments in the second table reach the plain function, which never asks
  // the handler.
  EXPECT_EQ(
      RaisedBy([&] { content = ASFuncTableCall<CreateContent>(plainRead, 1, &page, nullptr); }),
      0u);
  ASSERT_NE(content, nullptr);
  PDERelease(content);

  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<CreateContainer>(write, 47, A("Span"), &props, 0); }),
            kNoModify);
  PDEContainer container = nullptr;
  // The container is made through the plain table because the checked one refuses. It then carries
  // a dictionary of `doc`, which the next calls need.
  ASSERT_EQ(RaisedBy([&] {
              container = ASFuncTableCall<CreateContainer>(plainWrite, 47, A("Span"), &props, 0);
            }),
            0u);
  // Even reading a container's content is checked as an edit, and the document is found through
  // the container's property dictionary.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<ContainerContent>(read, 62, container); }), kNoModify);
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<ContainerContent>(plainRead, 62, container); }), 0u);
  PDERelease(container);

  // Without a property dictionary, and for objects of no document, there is nobody to refuse.
  ASSERT_EQ(RaisedBy([&] {
              // The same checked selector 47 that was refused above succeeds here, because without
              // a dictionary there is no document to ask.
              container = ASFuncTableCall<CreateContainer>(write, 47, A("Span"), nullptr, 0);
            }),
            0u);
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<ContainerContent>(read, 62, container); }), 0u);
  PDERelease(container);
  // A null object belongs to no document, so the check passes and the content is created and
  // released.
  const CosObj none = CosNewNull();
  EXPECT_EQ(RaisedBy([&] { PDERelease(ASFuncTableCall<CreateContent>(read, 1, &none, nullptr)); }),
            0u);
  // A missing pointer is different from a null object: it raises the bad-parameter code, not the
  // permission one.
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<CreateContent>(read, 1, nullptr, nullptr); }),
            0x40000003u);
  // Takes the entry off the document while `entry` and `handler` still exist; otherwise the
  // document would keep pointers to dead locals.
  PDDocSetSecurityHandlerEntry(doc, nullptr);
}

}  // namespace
