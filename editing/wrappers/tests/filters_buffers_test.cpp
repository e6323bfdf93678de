// Filter chains and the Filter and DecodeParms values they give, and growable byte buffers.
#include <cstring>
#include <string>
#include <vector>

#include "editing/wrappers/pdf_buffer.h"
#include "editing/wrappers/pdf_filter.h"
#include "editing/wrappers/tests/wrapper_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

using WrapperFilterTest = WrapperTest;

// Checks the Filter and DecodeParms values a filter chain gives, the chain rebuilt from such
// values, and how a byte buffer grows as it is written to or filled from a stream. The chain tests
// use Cos objects of the fixture's document. The buffer test swaps the read procedure of a memory
// stream for a logging one. That log is static, so opening another logged stream clears it, and
// its checks must come before the next stream is opened.
std::string NameOf(CosObj name) { return ASAtomGetString(CosNameValue(name)); }

TEST_F(WrapperFilterTest, FilterAndDecodeParmsValues) {
  const PDFDoc doc(cosDoc);

  const PDFFilterList none;
  EXPECT_EQ(CosObjGetType(none.GetFilterObj()), CosNull);
  EXPECT_EQ(CosObjGetType(none.GetDecodeParmsObj()), CosNull);

  // One filter: the name and the null object, not one-element arrays.
  const PDFFilterList flate{PDFFlateFilter(doc)};
  EXPECT_EQ(NameOf(flate.GetFilterObj()), "FlateDecode");
  EXPECT_EQ(CosObjGetType(flate.GetDecodeParmsObj()), CosNull);
  EXPECT_EQ(flate.GetAt(0).GetCosDoc(), cosDoc);

  const ASAtom names[] = {Atom("A"), Atom("B")};
  const PDFFilterList two(doc, names, 2);
  const CosObj filter = two.GetFilterObj();
  ASSERT_EQ(CosObjGetType(filter), CosArray);
  EXPECT_FALSE(CosObjIsIndirect(filter));
  ASSERT_EQ(CosArrayLength(filter), 2);
  EXPECT_EQ(NameOf(CosArrayGet(filter, 0)), "A");
  EXPECT_EQ(NameOf(CosArrayGet(filter, 1)), "B");
  // Neither filter has parameters, but the array still holds one null per filter, so that
  // positions match those in Filter.
  const CosObj parms = two.GetDecodeParmsObj();
  ASSERT_EQ(CosObjGetType(parms), CosArray);
  ASSERT_EQ(CosArrayLength(parms), 2);
  EXPECT_EQ(CosObjGetType(CosArrayGet(parms, 0)), CosNull);
  EXPECT_EQ(CosObjGetType(CosArrayGet(parms, 1)), CosNull);

  // Empty handles are left out of Filter; only empty handles give null.
  PDFFilterList mixed;
  mixed.Append(PDFFilter());
  mixed.Append(PDFFilter(doc, Atom("C")));
  EXPECT_EQ(CosArrayLength(mixed.GetFilterObj()), 1);
  // DecodeParms counts both handles while Filter holds one name. That name stays in an array
  // because the list has two handles.
  EXPECT_EQ(CosArrayLength(mixed.GetDecodeParmsObj()), 2);
  PDFFilterList empties;
  empties.Append(PDFFilter());
  EXPECT_EQ(CosObjGetType(empties.GetFilterObj()), CosNull);
  // One handle and several handles give different forms of value, so the all-empty case is checked
  // for both.
  empties.Append(PDFFilter());
  EXPECT_EQ(CosObjGetType(empties.GetFilterObj()), CosNull);
}

TEST_F(WrapperFilterTest, ListFromStreamValues) {
  const PDFDoc doc(cosDoc);
  const CosObj dict = CosNewDict(cosDoc, 0);
  CosDictPut(dict, Atom("Predictor"), CosNewInteger(cosDoc, 0, 12));
  const CosObj filters = CosNewArray(cosDoc, 0, 2);
  CosArrayPut(filters, 0, CosNewName(cosDoc, 0, Atom("ASCII85Decode")));
  CosArrayPut(filters, 1, CosNewName(cosDoc, 0, Atom("FlateDecode")));
  const CosObj parms = CosNewArray(cosDoc, 0, 2);
  // Slot 0 is left unset and reads as null, so the first filter has no parameters.
  CosArrayPut(parms, 1, dict);

  const PDFFilterList list(doc, filters, parms);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(NameOf(list.GetAt(0).GetName()), "ASCII85Decode");
  EXPECT_EQ(CosObjGetType(list.GetAt(0).GetDecodeParms()), CosNull);
  // The filter holds the very dictionary it was given, not an equal copy.
  EXPECT_EQ(list.GetAt(1).GetDecodeParms(), dict);

  // Without DecodeParms (or with one that cannot go with an array) the filters have none.
  const PDFFilterList bare(doc, filters, CosNewNull());
  EXPECT_EQ(CosObjGetType(bare.GetAt(1).GetDecodeParms()), CosNull);
  // A single dictionary does not say which of the two filters it belongs to, so neither gets it.
  const PDFFilterList odd(doc, filters, dict);
  EXPECT_EQ(CosObjGetType(odd.GetAt(1).GetDecodeParms()), CosNull);

  // A single Filter name keeps its parameters as they are.
  const PDFFilterList single(doc, CosNewName(cosDoc, 0, Atom("FlateDecode")), dict);
  ASSERT_EQ(single.Count(), 1);
  EXPECT_EQ(single.GetDecodeParmsObj(), dict);
}

// Counts the reads a stream is asked for and the count of each.
struct ReadLog {
  static inline std::vector<ASUns32> asked;
  static inline std::vector<ASUns32> got;
  // Must be set before the first read, since Read forwards to it.
  static inline const ASStmProcs* original = nullptr;
  static ASUns32 Read(void* buf, ASUns32 size, ASUns32 count, ASStm stm) {
    asked.push_back(count);
    // The real procedure does the work, and its result is logged and passed on unchanged.
    const ASUns32 n = original->read(buf, size, count, stm);
    got.push_back(n);
    return n;
  }
};

// A memory stream whose reads go through ReadLog.
ASStm LoggedMemStm(const std::string& bytes, ASStmProcs* procs) {
  ASStm stm = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
  // The original table is saved before it is replaced. The copy keeps the other procedures, so
  // closing still works.
  ReadLog::original = stm->procs;
  *procs = *stm->procs;
  procs->read = ReadLog::Read;
  // The stream now points to the caller's table, which must therefore outlive the stream.
  stm->procs = procs;
  ReadLog::asked.clear();
  ReadLog::got.clear();
  return stm;
}

TEST_F(WrapperFilterTest, BufferGrowthWritesAndReads) {
  PDFBuffer buffer;
  EXPECT_EQ(buffer.Capacity(), 0);
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Write("0123456789", 10), 10);
  // Growth gives the length plus the larger of 1024 and the bytes to add, plus 1: 0 + 1024 + 1 =
  // 1025.
  EXPECT_EQ(buffer.Capacity(), 1025);
  const std::string big(2000, 'x');
  EXPECT_EQ(buffer.Write(big.data(), 2000), 2000);
  // 10 + 2000 does not fit in 1025, and 2000 is larger than 1024, so the new capacity is 10 + 2000
  // + 1 = 2011.
  EXPECT_EQ(buffer.Capacity(), 2011);
  EXPECT_EQ(buffer.Length(), 2010);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.Data()), 10), "0123456789");
  // A null string writes nothing. Otherwise the characters are written without the terminating
  // zero, so "ab" adds 2.
  EXPECT_EQ(buffer.WriteString(nullptr), 0);
  EXPECT_EQ(buffer.WriteString("ab"), 2);
  EXPECT_EQ(buffer.Length(), 2012);
  EXPECT_EQ(buffer.Capacity(), 2010 + 1024 + 1);  // 2010 + 2 is not below 2011

  ASStmProcs procs;
  std::string data(1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASStm stm = LoggedMemStm(data, &procs);
  const PDFBuffer whole(stm, -1);
  // Reading to the end asks for 512 at a time until a read gives 0. With exactly 1024 bytes that
  // takes a third, empty read.
  EXPECT_EQ(ReadLog::asked, (std::vector<ASUns32>{512, 512, 512}));
  EXPECT_EQ(ReadLog::got, (std::vector<ASUns32>{512, 512, 0}));
  EXPECT_EQ(whole.Length(), 1024);
  EXPECT_EQ(std::memcmp(whole.Data(), data.data(), 1024), 0);
  ASStmClose(stm);

  stm = LoggedMemStm("", &procs);
  const PDFBuffer empty(stm, -1);
  // An empty stream ends at the first read.
  EXPECT_EQ(ReadLog::asked.size(), 1u);
  EXPECT_EQ(empty.Length(), 0);
  ASStmClose(stm);

  // A counted read takes at most the count.
  stm = LoggedMemStm(data, &procs);
  PDFBuffer part(stm, 100);
  EXPECT_EQ(part.Capacity(), 1025);  // made with 100, then grown: 0 + 100 is not below 100
  EXPECT_EQ(part.Length(), 100);
  // The first 100 bytes are already taken, so 1024 - 100 = 924 remain. They are appended after
  // those 100 rather than replacing them.
  EXPECT_EQ(part.ReadFromStream(stm, 5000), 924);
  EXPECT_EQ(part.Length(), 1024);
  EXPECT_EQ(std::memcmp(part.Data(), data.data(), 1024), 0);
  ASStmClose(stm);
}

}  // namespace
