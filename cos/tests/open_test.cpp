// Opening documents: headers and versions, tails, tables, the sequential scan of damaged files,
// and the objects read through the sections.
#include "cos/cos_walk.h"
#include "cos/tests/cos_open_env.h"

namespace {

using OpenTest = CosOpenTest;

// The plain case: the table is read as written and objects load only when asked for. Later tests
// damage the same basic file and compare against what is seen here.
TEST_F(OpenTest, ClassicTableOpensAndObjectsLoadAtTheirOffsets) {
  PdfWriter w = PdfBasic();
  w.Finish("/Root 1 0 R /Info 5 0 R");
  CosDoc doc = nullptr;
  // Open answers the error code that was raised, and 0 for success.
  ASSERT_EQ(Open(w.text, &doc), 0u);
  // Shows that the table itself was used; the scan could also find these objects and would hide a
  // fault in reading the table.
  EXPECT_FALSE(CosDocWasRebuilt(doc));
  EXPECT_FALSE(CosDocUsesXRefStreams(doc));
  EXPECT_FALSE(CosDocIsDirty(doc));
  const CosObj root = CosDocGetRoot(doc);
  EXPECT_EQ(CosObjGetType(root), CosDict);
  EXPECT_EQ(CosNameValue(Get(root, "Type")), ASAtomFromString("Catalog"));
  const CosObj pages = Get(root, "Pages");
  EXPECT_EQ(CosIntegerValue(Get(pages, "Count")), 1);
  const CosObj page = CosArrayGet(Get(pages, "Kids"), 0);
  EXPECT_EQ(CosObjGetID(page), 3u);
  const CosObj contents = Get(page, "Contents");
  EXPECT_EQ(CosObjGetType(contents), CosStream);
  EXPECT_EQ(StreamBytes(contents), "BT /F1 12 Tf (Hello) Tj ET");
  // The position is that of the first data byte in the file, not of the object's header or its
  // dictionary.
  EXPECT_EQ(CosStreamPos64(contents), static_cast<ASInt64>(w.text.find("BT /F1")));
  EXPECT_EQ(StringOf(Get(CosDocGetInfoDict(doc), "Title")), "Basic");
  const CosObj array = CosDocGetObjByID(doc, 6);
  // Stops here on a wrong length, because the checks below read elements 0 to 5.
  ASSERT_EQ(CosArrayLength(array), 6);
  EXPECT_EQ(CosIntegerValue(CosArrayGet(array, 0)), 1);
  EXPECT_FLOAT_EQ(CosFloatValue(CosArrayGet(array, 1)), 2.5f);
  EXPECT_EQ(CosNameValue(CosArrayGet(array, 2)), ASAtomFromString("Name"));
  EXPECT_EQ(StringOf(CosArrayGet(array, 3)), "str");
  EXPECT_TRUE(CosBooleanValue(CosArrayGet(array, 4)));
  EXPECT_EQ(CosObjGetType(CosArrayGet(array, 5)), CosNull);
  // Loading is not a change.
  EXPECT_FALSE(CosObjIsModified(array));
  EXPECT_FALSE(CosDocIsDirty(doc));
  ASInt16 major = 0, minor = 0;
  CosDocGetVersion(doc, &major, &minor);
  EXPECT_EQ(major, 1);
  // From the header that PdfBasic writes by default.
  EXPECT_EQ(minor, 4);
}

// A version the reader does not accept as written is treated as 1.6 with a warning, while a header
// that cannot be read as a version stops the open.
TEST_F(OpenTest, HeaderVersionsAndWarnings) {
  RecordWarnings();
  struct Case {
    const char* header;
    ASErrorCode code;
    ASInt16 major, minor;
    ASUns32 warning;
  } cases[] = {
      {"%PDF-0.4\n", 0, 1, 6, 5},
      {"%PDF-1.99999\n", 0, 1, 6, 6},
      {"%PDF-1.7\n", 0, 1, 7, 0},
      {"%PDF-1x\n", CosSyntaxError(kCosSynErrBadHeader), 0, 0, 0},
      {"%PFD-1.4\n", CosSyntaxError(kCosSynErrBadHeader), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // The warnings are collected across opens, so each case starts with an empty list.
    warnings.clear();
    PdfWriter w = PdfBasic(c.header);
    w.Finish();
    CosDoc doc = nullptr;
    ASSERT_EQ(Open(w.text, &doc), c.code);
    // After a refused header there is no document to ask for a version.
    if (c.code != 0) continue;
    ASInt16 major = 0, minor = 0;
    CosDocGetVersion(doc, &major, &minor);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    if (c.warning) {
      ASSERT_EQ(warnings.size(), 1u);
      // The first number is the class of the warning and the second the warning itself: 5 for the
      // version 0.4 and 6 for 1.99999.
      EXPECT_EQ(warnings[0], std::make_pair(1u, c.warning));
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(OpenTest, CatalogVersionCountsOnlyWhenLaterThanTheHeader) {
  struct Case {
    const char* header;
    const char* catalogExtra;
    ASInt16 minor;
  } cases[] = {
      {"%PDF-1.4\n", "", 4},
      {"%PDF-1.4\n", "/Version /1.7", 7},
      {"%PDF-1.6\n", "/Version /1.3", 6},
      {"%PDF-1.4\n", "/Version /1.7a", 4},
      {"%PDF-1.4\n", "/Version (1.7)", 4},
      {"%PDF-1.4\n", "/Version 1.7", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + c.catalogExtra);
    PdfWriter w = PdfBasic(c.header);
    // Writes object 1 a second time with the extra key; the table has to point at this later copy
    // for the key to be seen.
    w.Object(1, std::string("<< /Type /Catalog /Pages 2 0 R ") + c.catalogExtra + " >>");
    w.Finish();
    CosDoc doc = nullptr;
    ASSERT_EQ(Open(w.text, &doc), 0u);
    ASInt16 major = 0, minor = 0;
    CosDocGetVersion(doc, &major, &minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, c.minor);
    // The version kept in the document is the merged one, not the one from the header line.
    EXPECT_EQ(doc->fileVersionMinor, c.minor);
  }
}

// Offsets in the file count from the header, not from the first byte. With 300 bytes in front, the
// reader has to add 300 to each offset it takes from the table.
TEST_F(OpenTest, GarbageBeforeTheHeaderShiftsEveryPosition) {
  PdfWriter w = PdfBasic();
  w.Finish();
  const std::string garbage(300, 'g');
  CosDoc doc = nullptr;
  // Repair is switched off, so success means the offsets were shifted correctly and not recovered
  // by a scan.
  ASSERT_EQ(Open(garbage + w.text, &doc, false), 0u);
  EXPECT_EQ(doc->headerOffset, 300);
  EXPECT_FALSE(CosDocWasRebuilt(doc));
  EXPECT_EQ(StreamBytes(CosDocGetObjByID(doc, 4)), "BT /F1 12 Tf (Hello) Tj ET");
  EXPECT_EQ(StringOf(CosArrayGet(CosDocGetObjByID(doc, 6), 3)), "str");
}

// Four ways to spoil the end of a file: an offset of 0, a negative one, one past the end, and a
// missing end marker. Each raises when repair is off and is rebuilt when it is on.
TEST_F(OpenTest, DamagedTailsRaiseOrRebuild) {
  PdfWriter base = PdfBasic();
  const size_t at = base.Finish();
  // Has to match byte for byte what Finish writes, since the replacements below look for this
  // text.
  const std::string tail = "startxref\n" + std::to_string(at) + "\n%%EOF\n";
  // Replaces only the last tail and leaves everything before it in place, so the recorded object
  // offsets stay right.
  auto withOffset = [&](const std::string& offset) {
    std::string text = base.text;
    text.replace(text.rfind(tail), tail.size(), "startxref\n" + offset + "\n%%EOF\n");
    return text;
  };
  std::string noEnd = base.text;
  noEnd.replace(noEnd.rfind(tail), tail.size(), "startxref\n" + std::to_string(at) + "\n");
  for (const std::string& bad : {withOffset("0"), withOffset("-1"),
                                 withOffset(std::to_string(base.text.size() + 5)), noEnd}) {
    CosDoc doc = nullptr;
    EXPECT_EQ(Open(bad, &doc, false), CosError(kCosErrNeedRebuild));
    ASSERT_EQ(Open(bad, &doc, true), 0u);
    EXPECT_TRUE(CosDocWasRebuilt(doc));
    for (int n = 1; n <= 6; ++n) {
      IndirectMaster* master = CosDocIndirectMaster(doc, static_cast<ASUns32>(n));
      // The scan must find each object exactly where the writer put it.
      EXPECT_EQ(master->location.offset, static_cast<ASInt64>(base.offsets[n].first)) << n;
    }
    EXPECT_EQ(StreamBytes(CosDocGetObjByID(doc, 4)), "BT /F1 12 Tf (Hello) Tj ET");
  }
}

// The writer's -10 makes the declared length 13 for 23 bytes of data. The line that reads "end"
// tests that the search for the real end wants the whole word "endstream".
TEST_F(OpenTest, RebuildRepairsAShortLengthAndTakesTheLastTrailer) {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  w.Stream(3, "", "line one\nend\nline three", -10);
  w.Object(4, "<< /Type /Catalog /Marker 4 >>");
  w.text += "trailer\n<< /Size 5 /Root 1 0 R >>\n";
  w.text += "trailer\n<< /Size 5 /Root 4 0 R >>\n";
  // An offset of 0 cannot lead to a table, so this sends the open to the scan.
  w.text += "startxref\n0\n%%EOF\n";
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  EXPECT_TRUE(CosDocWasRebuilt(doc));
  // Both trailers name an existing catalog, so only the rule that the last one wins decides
  // between 1 and 4.
  EXPECT_EQ(CosObjGetID(CosDocGetRoot(doc)), 4u);
  EXPECT_FALSE(CosDocIsDirty(doc));
  const CosObj stream = CosDocGetObjByID(doc, 3);
  // The data runs up to "endstream", the line end before it included.
  EXPECT_EQ(CosStreamLength(stream), 24);
  EXPECT_EQ(StreamBytes(stream), "line one\nend\nline three\n");
  // The document was clean after the open; reading the stream replaced its wrong length, and that
  // is a change.
  EXPECT_TRUE(CosDocIsDirty(doc));
}

// A file without a whole trailer: the root comes from the newest trailer that the file cuts
// short, when it names one whole, else from the last catalog the scan found.
TEST_F(OpenTest, ATrailerCutShortOrMissingTakesTheRootFromWhatIsLeft) {
  PdfWriter w = PdfBasic();
  w.Object(7, "<< /Type /Catalog /Pages 2 0 R /Marker 7 >>");
  // Writes the file without a trailer, so that each case can supply its own ending.
  w.Finish("", 0, false);
  // Everything up to the closing "startxref"; the cut trailers are attached here.
  const std::string table = w.text.substr(0, w.text.rfind("startxref"));
  // In the first case there is no trailer, so the later catalog, 7, is taken. In the second the
  // text breaks off inside /ID, but /Root and /Info are whole and count. In the third "1 0" lacks
  // its R and is no reference, so the root falls back to 7 while /Info is still used.
  const struct {
    std::string text;
    ASUns32 root;
    ASUns32 info;
  } cases[] = {
      {w.text, 7, 0},
      {table + "trailer\n<< /Size 8 /Root 1 0 R /Info 5 0 R /ID [<01", 1, 5},
      {table + "trailer\n<< /Size 8 /Info 5 0 R /Root 1 0", 7, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(table.size()));
    CosDoc doc = nullptr;
    EXPECT_EQ(Open(c.text, &doc, false), CosError(kCosErrNeedRebuild));
    ASSERT_EQ(Open(c.text, &doc), 0u);
    EXPECT_TRUE(CosDocWasRebuilt(doc));
    EXPECT_EQ(CosObjGetID(CosDocGetRoot(doc)), c.root);
    const CosObj info = CosDocGetInfoDict(doc);
    // Object number 0 stands for a file without an info dictionary.
    EXPECT_EQ(CosObjIsNull(info) ? 0u : CosObjGetID(info), c.info);
    EXPECT_EQ(StreamBytes(CosDocGetObjByID(doc, 4)), "BT /F1 12 Tf (Hello) Tj ET");
  }
}

// Without a value, an object reads as null with a warning; the scan finds the object after it on
// the same line.
TEST_F(OpenTest, AnObjectWithoutAValueIsNull) {
  PdfWriter w = PdfBasic();
  // Objects 7 and 8 are written by hand on one line, so their offsets have to be entered here for
  // Finish to put them in the table.
  w.offsets[7] = {w.text.size(), 0};
  w.text += "7 0 obj endobj 8 0 obj (eight) endobj\n";
  w.offsets[8] = {w.text.find("8 0 obj", w.offsets[7].first), 0};
  const size_t at = w.Finish();
  std::string damaged = w.text;
  // The last place where the table's offset appears is after "startxref". Setting it to 0 forces
  // the scan, so both ways of finding objects are tested on the same content.
  damaged.replace(damaged.rfind(std::to_string(at)), std::to_string(at).size(), "0");
  RecordWarnings();
  for (const std::string& text : {w.text, damaged}) {
    CosDoc doc = nullptr;
    ASSERT_EQ(Open(text, &doc), 0u);
    EXPECT_EQ(CosDocWasRebuilt(doc), text == damaged);
    // Drops what the open itself reported, so that only the warning from loading object 7 is left.
    warnings.clear();
    CosObj seven{};
    ASSERT_EQ(RaisedBy([&] { seven = CosDocGetObjByID(doc, 7); }), 0u);
    EXPECT_EQ(CosObjGetType(seven), CosNull);
    EXPECT_EQ(warnings, (std::vector<std::pair<ASUns32, ASUns32>>{{2, kCosWarnEmptyObject}}));
    EXPECT_EQ(StringOf(CosDocGetObjByID(doc, 8)), "eight");
    std::string walk;
    // A walk over the whole document must get past the empty object without raising.
    EXPECT_EQ(RaisedBy([&] { CosWalkDocument(doc, &walk); }), 0u);
  }
}

// Two files that fail even with repair allowed.
TEST_F(OpenTest, UnrepairableFiles) {
  // No trailer, and no catalog to stand for one.
  PdfWriter noTrailer;
  // Without /Type /Catalog the scan does not recognise this as a root, although it has /Pages.
  noTrailer.Object(1, "<< /Pages 2 0 R >>");
  noTrailer.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  noTrailer.Finish("/Root 1 0 R", 0, false);
  CosDoc doc = nullptr;
  EXPECT_EQ(Open(noTrailer.text, &doc), CosError(kCosErrRebuildFailed));
  const std::string eleven = "%PDF-1.4\n%%";
  // Nine bytes of header line and two percent signs. The size is checked so that an edit to the
  // text cannot quietly change the case.
  ASSERT_EQ(eleven.size(), 11u);
  // The same error comes with repair on or off, so such a short file does not reach the scan.
  EXPECT_EQ(Open(eleven, &doc), CosSyntaxError(kCosSynErrNoStartXRef));
  EXPECT_EQ(Open(eleven, &doc, false), CosSyntaxError(kCosSynErrNoStartXRef));
}

// A file with another marker is scanned straight away, even with repair switched off, and has no
// table or "startxref" here to read.
TEST_F(OpenTest, OtherMarkerIsReadByTheScan) {
  PdfWriter w("%FDF-1.2\n");
  w.Object(1, "<< /FDF << /F (file.pdf) >> >>");
  w.text += "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc, false, "%FDF-"), 0u);
  EXPECT_TRUE(CosDocWasRebuilt(doc));
  EXPECT_EQ(StringOf(Get(Get(CosDocGetRoot(doc), "FDF"), "F")), "file.pdf");
}

TEST_F(OpenTest, TableEntriesAndTheirWarnings) {
  RecordWarnings();
  // A negative offset makes a free entry; a table starting at 1 is read as if from 0.
  PdfWriter w = PdfBasic();
  w.Finish();
  std::string text = w.text;
  char entry[24];
  // Builds the 20-byte table line of object 6: ten digits, a space, five digits, a space, the
  // letter and two line-end bytes. The buffer of 24 leaves room for the terminating zero.
  std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", w.offsets[6].first);
  // The new line is as long as the old one, so the offset after "startxref" stays right.
  text.replace(text.find(entry), 20, "-000000001 00000 n\r\n");
  // Also the same length. Taken literally, a start of 1 would shift each object by one number; the
  // root check below shows that it is read as starting at 0.
  text.replace(text.find("xref\n0 7"), 8, "xref\n1 7");
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(text, &doc, false), 0u);
  EXPECT_EQ(CosObjGetType(CosDocGetObjByID(doc, 6)), CosNull);
  // The highest generation marks a free entry whose number is not to be used again.
  EXPECT_EQ(CosDocIndirectMaster(doc, 6)->generation, 65535);
  EXPECT_EQ(CosObjGetType(CosDocGetRoot(doc)), CosDict);
  std::vector<std::pair<ASUns32, ASUns32>> expected = {{2, 1}, {2, 2}};
  EXPECT_EQ(warnings, expected);

  // "xref" straight into "trailer", chained to an older table.
  warnings.clear();
  PdfWriter two = PdfBasic();
  const size_t older = two.Finish();
  const size_t empty = two.text.size();
  // The newest section has a trailer but no entries of its own, so the objects can only be found
  // by following /Prev to the older table.
  two.text += "xref\ntrailer\n<< /Size 7 /Root 1 0 R /Prev " + std::to_string(older) +
              " >>\nstartxref\n" + std::to_string(empty) + "\n%%EOF\n";
  ASSERT_EQ(Open(two.text, &doc, false), 0u);
  EXPECT_EQ(warnings, (std::vector<std::pair<ASUns32, ASUns32>>{{2, 3}}));
  EXPECT_EQ(StreamBytes(CosDocGetObjByID(doc, 4)), "BT /F1 12 Tf (Hello) Tj ET");
}

TEST_F(OpenTest, PrevChainBackToItselfIsDamage) {
  PdfWriter w = PdfBasic();
  // Finish starts its table at the current end of the text, so this is the offset of the table
  // that will contain the /Prev key.
  const size_t at = w.text.size();
  w.Finish("/Root 1 0 R /Prev " + std::to_string(at));
  CosDoc doc = nullptr;
  // Following the chain must notice the repeated offset; otherwise the open would go round
  // forever.
  EXPECT_EQ(Open(w.text, &doc, false), CosError(kCosErrNeedRebuild));
  ASSERT_EQ(Open(w.text, &doc, true), 0u);
  EXPECT_TRUE(CosDocWasRebuilt(doc));
}

TEST_F(OpenTest, ConversionDeeperThanTheParserLimitRaises) {
  PdfWriter w = PdfBasic();
  w.Finish();
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  Obj deep(new ArrayObject());
  Obj inner = deep;
  // Puts each new array inside the previous one, kCosMaxParseDepth + 2 levels below the outermost,
  // which is just past the limit.
  for (ASUns32 i = 0; i < kCosMaxParseDepth + 2; ++i) {
    Obj next(new ArrayObject());
    inner->Append(next);
    inner = next;
  }
  // The parser's depth check does not cover objects built in memory, so the conversion needs a
  // limit of its own to keep its recursion bounded.
  EXPECT_EQ(RaisedBy([&] { deep->ToCosObj(doc, false, doc->docStream); }),
            CosSyntaxError(kCosSynErrBadObject));
}

// The dictionary of an inline image has no << >> around it and ends at the word ID, with the image
// data directly after it.
TEST_F(OpenTest, InlineImageDictionary) {
  CosDoc doc = CosDocNew(0);
  const std::string text = "/W 10 /H 5 /BPC 8 ID \x01\x02";
  ASIOStm in = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
  CosObj dict{};
  ASSERT_EQ(RaisedBy([&] { dict = CosParseInlineImageDict(doc, in); }), 0u);
  EXPECT_EQ(CosDictLength(dict), 3);
  EXPECT_EQ(CosIntegerValue(Get(dict, "H")), 5);
  // The stream must stop on the first of the two data bytes. The single space after ID is
  // consumed; reading further would lose image data.
  EXPECT_EQ(in->Tell(), static_cast<int64_t>(text.size() - 2));
  // The 5 stands where a key is expected, so the pairs no longer line up and the parser raises.
  const std::string bad = "/W 10 5 ID ";
  ASIOStm badIn = ASIOMemRdStmNew(bad.data(), static_cast<int32_t>(bad.size()));
  EXPECT_EQ(RaisedBy([&] { CosParseInlineImageDict(doc, badIn); }),
            CosSyntaxError(kCosSynErrDictKeyNotName));
  CosDocClose(doc);
}

}  // namespace

namespace {

// One high number must not cost a record for each number below it. Records are kept in blocks that
// are made only where an object falls.
TEST_F(OpenTest, HighObjectNumbersDoNotMakeEveryRecord) {
  const std::string text =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n8000000 0 obj\n(x)\nendobj\n"
      "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(text, &doc), 0u);
  EXPECT_TRUE(CosDocWasRebuilt(doc));
  std::string lines;
  ASSERT_EQ(RaisedBy([&] { CosWalkDocument(doc, &lines); }), 0u);
  // Each line gives number, generation, type and a result, which is -1 for objects that are not
  // streams. The unused numbers between 1 and 8000000 are left out.
  EXPECT_EQ(lines, "1 0 dictionary -1\n8000000 0 string -1\n");
  size_t made = 0;
  for (const auto& block : doc->indirectBlocks) made += block ? 1 : 0;
  // Counts the blocks really allocated: two distant objects need very few of them.
  EXPECT_LE(made, 3u);
}

}  // namespace

namespace {

// The size field tells which of the later fields the caller filled in, so it is checked before the
// rest is used.
TEST_F(OpenTest, OpenParametersCreateAndRevisionArguments) {
  CosDocOpenParams params{};
  params.size = 19;
  EXPECT_EQ(RaisedBy([&] { CosDocOpenWithParams(&params); }), kASErrBadParm);
  params.size = kCosOpenParamsSizeNoFile;
  EXPECT_EQ(RaisedBy([&] { CosDocOpenWithParams(&params); }), kASErrBadParm);
  // A caller's open file, read because the size covers it; it stays the caller's.
  PdfWriter w = PdfBasic();
  w.Finish();
  ASFileClasses::File file = CosTestFile(w.text);
  // Covers the whole structure, so the open file passed below is taken into account.
  params.size = static_cast<ASInt32>(sizeof params);
  params.path = ASFileClassesGetHandle(file.GetPathName());
  params.fileSys = file.GetFileSys();
  params.file = ASFileClassesGetHandle(file);
  CosDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] { doc = CosDocOpenWithParams(&params); }), 0u);
  EXPECT_EQ(CosObjGetType(CosDocGetRoot(doc)), CosDict);
  // Enumerating revisions without a procedure is an argument error, not an empty run.
  EXPECT_EQ(RaisedBy([&] { CosDocEnumRevisionsEx(doc, nullptr, nullptr); }), kASErrBadParm);
  CosDocClose(doc);
  // Closing a null document is accepted and does nothing.
  CosDocClose(nullptr);

  CosDoc created = CosDocCreate(1);
  // A newly created document already has a usable catalog and an info dictionary, so callers need
  // not build them first.
  EXPECT_TRUE(CosObjIsValidCatalog(CosDocGetRoot(created)));
  EXPECT_EQ(CosObjGetType(CosDocGetInfoDict(created)), CosDict);
  CosDocClose(created);
}

}  // namespace

namespace {

// The walk reports a stream it cannot decode as a negative result and carries on, so one bad
// stream does not hide the others.
TEST_F(OpenTest, WalkReportsMissingFiltersAndBrokenData) {
  PdfWriter w = PdfBasic();
  // No decoder is available to the walk for this filter, which gives -2.
  w.Stream(7, "/Filter /DCTDecode", "\xFF\xD8 not really a picture");
  // The filter is known but its data is broken, which gives -3.
  w.Stream(8, "/Filter /FlateDecode", "not deflated at all");
  w.Finish();
  CosDoc doc = nullptr;
  ASSERT_EQ(Open(w.text, &doc), 0u);
  std::string lines;
  ASSERT_EQ(RaisedBy([&] { CosWalkDocument(doc, &lines); }), 0u);
  EXPECT_NE(lines.find("7 0 stream -2\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("8 0 stream -3\n"), std::string::npos) << lines;
  // A readable stream reports its decoded length, here the 26 bytes of the page text.
  EXPECT_NE(lines.find("4 0 stream 26\n"), std::string::npos) << lines;
}

}  // namespace
