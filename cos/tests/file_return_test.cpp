// Purging an untouched object read from the file: it goes back to the file and its direct
// records are reused, so reading it again and again does not grow the direct table.
#include <string>

#include "cos/tests/cos_open_env.h"

namespace {

class CosFileReturnTest : public CosOpenTest {
 protected:
  // A page whose dictionary holds four direct containers, two of them nested.
  CosObj OpenPage() {
    PdfWriter w;
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.Object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 "
             "0 R >> /XObject << >> >> /Title (page three) >>");
    w.Object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    w.Finish();
    EXPECT_EQ(Open(w.text, &doc_), 0u);
    return CosDocGetObjByID(doc_, 3);
  }
  static ObjMaster* MasterOf(CosObj obj) {
    CosObjectRec view(&obj, kCosKindAny, false);
    return view.master;
  }
  // Everything the page holds, read through fresh handles.
  static std::string Describe(CosObj page) {
    const CosObj box = Get(page, "MediaBox");
    const CosObj font = Get(Get(Get(page, "Resources"), "Font"), "F1");
    return std::to_string(CosArrayLength(box)) + " " +
           std::to_string(CosIntegerValue(CosArrayGet(box, 3))) + " " + StringOf(Get(page, "Title")) +
           " " + std::to_string(CosObjGetID(font)) + " " +
           std::to_string(CosDictLength(Get(Get(page, "Resources"), "XObject")));
  }

  CosDoc doc_ = nullptr;
};

TEST_F(CosFileReturnTest, PurgedPageReloadsFromFileWithoutGrowingTheDirectTable) {
  const CosObj page = OpenPage();
  ASSERT_EQ(Describe(page), "4 792 page three 4 0");
  const ASUns32 direct = doc_->directCount;
  const CosObj oldBox = Get(page, "MediaBox");
  for (int round = 0; round < 50; ++round) {
    CosObjPurge(page);
    ASSERT_EQ(MasterOf(page)->state, kCosMasterInFile);
    ASSERT_EQ(MasterOf(page)->body, nullptr);
    ASSERT_EQ(Describe(page), "4 792 page three 4 0");
  }
  EXPECT_EQ(doc_->directCount, direct);
  EXPECT_EQ(doc_->bodyMemory > 0, true);
  EXPECT_FALSE(CosDocIsDirty(doc_));
  // A handle to a freed direct object reads as gone, never as the object now in its record.
  EXPECT_EQ(CosObjGetType(oldBox), CosNull);
}

TEST_F(CosFileReturnTest, PagesThatCannotGoBackAreSpilledAndKeepTheirObjects) {
  struct Case {
    const char* name;
    void (*prepare)(CosObj page);
    const char* after;
  };
  const Case cases[] = {
      {"changed",
       [](CosObj page) {
         CosDictPut(page, ASAtomFromString("Rotate"), CosNewInteger(CosObjGetDoc(page), 0, 90));
       },
       "4 792 page three 4 0"},
      {"nested value changed",
       [](CosObj page) {
         CosArrayPut(Get(page, "MediaBox"), 3, CosNewInteger(CosObjGetDoc(page), 0, 90));
       },
       "4 90 page three 4 0"},
      {"child held", [](CosObj page) { CosObjAcquire(Get(Get(page, "Resources"), "Font")); },
       "4 792 page three 4 0"},
      {"child spilled", [](CosObj page) { CosObjPurge(Get(page, "MediaBox")); },
       "4 792 page three 4 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CosObj page = OpenPage();
    const CosObj box = Get(page, "MediaBox");
    c.prepare(page);
    CosObjPurge(page);
    EXPECT_EQ(MasterOf(page)->state, kCosMasterSpilled);
    EXPECT_EQ(Describe(page), c.after);
    EXPECT_EQ(CosObjGetType(box), CosArray);  // direct handles stay good across a spill
  }
}

TEST_F(CosFileReturnTest, LockedDescendantKeepsTheTreeButAnotherPagesLockDoesNot) {
  const CosObj page = OpenPage();
  const CosObj font = Get(Get(page, "Resources"), "Font");
  {
    MasterLock lock(MasterOf(font));
    CosObjPurge(page);
    EXPECT_EQ(MasterOf(page)->state, kCosMasterSpilled);
    EXPECT_EQ(CosDictLength(font), 1);
  }
  // A direct object of another tree being worked on is no reason to keep this one.
  CosDoc doc = CosObjGetDoc(page);
  const CosObj other = CosNewArray(doc, 0, 1);
  MasterLock lock(MasterOf(other));
  ASSERT_EQ(Describe(page), "4 792 page three 4 0");
  CosObjPurge(page);
  EXPECT_EQ(MasterOf(page)->state, kCosMasterInFile);
  EXPECT_EQ(Describe(page), "4 792 page three 4 0");
}

TEST_F(CosFileReturnTest, AHoldOnTheDocumentsDirectRecordsKeepsHandlesGoodUntilItGoes) {
  const CosObj page = OpenPage();
  const CosObj resources = Get(page, "Resources");
  {
    const CosDirectRecordsHold outer(doc_);
    {
      const CosDirectRecordsHold inner(doc_);
      CosObjPurge(page);
      EXPECT_EQ(MasterOf(page)->state, kCosMasterSpilled);
    }
    // Holds are counted: the outer one still stands.
    CosObjPurge(page);
    EXPECT_NE(MasterOf(page)->state, kCosMasterInFile);
    EXPECT_EQ(CosObjGetType(resources), CosDict);
    EXPECT_EQ(CosDictLength(resources), 2);
  }
  // Once the last hold goes, the tree (read back whole) goes back to the file.
  ASSERT_EQ(Describe(page), "4 792 page three 4 0");
  CosObjPurge(page);
  EXPECT_EQ(MasterOf(page)->state, kCosMasterInFile);
  EXPECT_EQ(CosObjGetType(resources), CosNull);
  EXPECT_EQ(Describe(page), "4 792 page three 4 0");
  const CosDirectRecordsHold none(nullptr);  // holds nothing
}

}  // namespace
