// Name and number trees built from the input (nodes with Kids pointing anywhere, cycles
// included, Limits and leaf arrays of any keys), then lookups, enumeration, insertions and
// removals. Every failure must be an error code, and nothing may hang or leak.
#include <vector>

#include "cos/cos.h"
#include "cos/cos_document.h"
#include "document/pd_name_tree.h"
#include "fuzz/harness.h"

namespace {

// Draws one stream of input bytes twice over: first to wire up to eight dictionaries into a name
// or number tree, then to pick up to 64 operations on the first of them. Building and operating
// share one Input, so the bytes spent on the tree decide how many operations are left. Each step
// that can raise runs under ASCatchToCode, which turns the failure into a code that is then
// judged. The object layer has to be started by LLVMFuzzerInitialize before a document can be
// made.
void TempFiles(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Reads past the end give 0, so a short input still builds a complete tree instead of stopping
  // halfway.
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool Done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

ASAtom A(const char* name) { return ASAtomFromString(name); }

CosObj KeyObj(CosDoc doc, Input& in, bool numbers) {
  if (numbers) return CosNewInteger(doc, 0, static_cast<int8_t>(in.Byte()));
  // Keys have 0 to 3 letters from a to d, so lookups often meet equal keys. Bytes 6, 1, 3 give
  // length 2 and the key "bd".
  const uint8_t length = in.Byte() % 4;
  char bytes[4];
  for (uint8_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + in.Byte() % 4);
  return CosNewString(doc, 0, bytes, length);
}

template <class Body>
void Check(Body&& body, const char* what) {
  const ASErrorCode code = ASCatchToCode(body);
  // A nonzero code passes only if one of its top four bits is set: 0x20070020 passes, 5 does not.
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, what);
}

ASBool Count(CosObj, CosObj, void* data) {
  return ++*static_cast<int*>(data) < 100000;
}

void Build(CosDoc doc, Input& in, bool numbers, std::vector<CosObj>& nodes) {
  const int count = 1 + in.Byte() % 8;
  // All nodes exist before any is filled, so Kids can name a later node, an earlier one or the
  // node itself.
  for (int i = 0; i < count; ++i) nodes.push_back(CosNewDict(doc, 1));
  for (CosObj node : nodes) {
    const uint8_t shape = in.Byte();
    if (shape & 1) {
      CosObj leaf = CosNewArray(doc, 0, 8);
      // The count may be odd, which leaves the last key without a value: shape 5 gives five
      // elements, with keys at 0, 2 and 4.
      for (int e = 0; e < shape % 9; ++e)
        CosArrayInsert(leaf, e, (e % 2 == 0) ? KeyObj(doc, in, numbers) : CosNewInteger(doc, 0, e));
      CosDictPut(node, A(numbers ? "Nums" : "Names"), leaf);
    }
    if (shape & 2) {
      CosObj kids = CosNewArray(doc, 0, 4);
      for (int k = 0; k < (shape >> 4) % 4; ++k)
        CosArrayInsert(kids, k, nodes[in.Byte() % nodes.size()]);
      CosDictPut(node, A("Kids"), kids);
    }
    if (shape & 4) {
      CosObj limits = CosNewArray(doc, 0, 2);
      CosArrayInsert(limits, 0, KeyObj(doc, in, numbers));
      CosArrayInsert(limits, 1, KeyObj(doc, in, numbers));
      CosDictPut(node, A("Limits"), limits);
    }
    if (shape & 8) CosDictPut(node, A("Kids"), CosNewInteger(doc, 0, 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  const ASErrorCode code =
      ASCatchToCode([] { CosInitThread(TempFiles, nullptr, nullptr, 0x400000); });
  FuzzCheck(code == 0, "the object layer starts");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Input in(data, size);
  CosDoc doc = nullptr;
  const ASErrorCode made = ASCatchToCode([&] { doc = CosDocCreate(1); });
  FuzzCheck(made == 0, "a document is made");
  const bool numbers = in.Byte() & 1;
  std::vector<CosObj> nodes;
  Check([&] { Build(doc, in, numbers, nodes); }, "building fails only with an error code");
  // Build may fail partway, and the nodes made so far are still used. Only an empty list has no
  // root to work on.
  if (!nodes.empty()) {
    const CosObj root = nodes[0];
    for (int op = 0; op < 64 && !in.Done(); ++op) {
      const uint8_t kind = in.Byte() % 5;
      Check(
          [&] {
            // Drawn for every kind, enumeration included, so the bytes an operation uses do not
            // depend on whether it needs a key.
            CosObj key = KeyObj(doc, in, numbers);
            CosObj value;
            int seen = 0;
            switch (kind) {
              case 0:
                PDTreeGet(root, key, &value);
                break;
              case 1:
                PDTreeEnum(root, Count, &seen);
                break;
              case 2:
                PDTreePut(root, key, CosNewInteger(doc, 0, op), kPDTreeReplace);
                break;
              case 3:
                PDTreeRemove(root, key, kPDTreeRemoveIfPresent);
                break;
              default:
                if (!numbers) {
                  ASInt32 length = 0;
                  const char* bytes = CosStringValue(key, &length);
                  PDNameTreeFindString(root, bytes, length);
                }
            }
          },
          "a tree operation fails only with an error code");
    }
  }
  const ASErrorCode closed = ASCatchToCode([&] { CosDocClose(doc); });
  FuzzCheck(closed == 0, "the document closes");
  return 0;
}
