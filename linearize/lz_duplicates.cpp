// The duplicate resource remover: every indirect resource gets an MD5 digest of its content, and
// resource entries whose object equals one met earlier are pointed at that earlier object.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "cos/cos_resource_enum.h"
#include "cos/cos_streams.h"
#include "document/pd_page.h"
#include "linearize/lz_optimize.h"
#include "linearize/lz_private.h"
#include "security/md5.h"
#include "support/streams/as_stm_record.h"

using lz::Atom;
using lz::IsName;

namespace OptXobj {

using Digest = std::array<ASUns8, 16>;

namespace {

// Indirect references are followed this deep while digests are computed; a deeper object counts
// like one still being computed, and only the comparison by identity can then merge it.
constexpr int kMostDepth = 256;

// The digest of a null object, the same value Hash gives for one. It stands in for references
// whose own digest can't be used yet.
Digest NullDigest() {
  ASMD5Context md5;
  ASMD5Init(&md5, false);
  const ASInt32 kind = CosNull;
  ASMD5Update(&md5, &kind, 4);
  ASMD5Final(&md5);
  Digest d;
  std::memcpy(d.data(), md5.digest, 16);
  return d;
}

struct Entry {
  CosObj key;
  CosObj value;
};

// Copies the entries out first, so callers can recurse or raise from a plain loop instead of from
// inside the enumeration callback. Digests and comparisons both depend on the order delivered
// here.
std::vector<Entry> EntriesOf(CosObj dict) {
  std::vector<Entry> out;
  CosObjEnum(
      dict,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        static_cast<std::vector<Entry>*>(data)->push_back(Entry{key, value});
        return 1;
      },
      &out);
  return out;
}

}  // namespace

// Works in two phases: the walk over the document computes digests and notes replacements in
// triples_, and Apply writes them afterwards. Changing dictionaries during the walk would make
// digests already stored in known_ describe content that no longer exists.
class DuplicateRemover : public CosResourceEnumerator {
 public:
  explicit DuplicateRemover(ASProgressMonitorC* monitor) : monitor_(monitor) {}

  // Progress is stepped before the TrapNet test, so skipped pages count too. For those the base
  // enumeration is not run.
  void OnPage(CosObj page) override {
    if (monitor_) monitor_->Step();
    const CosObj annots = CosDictGet(page, Atom("Annots"));
    if (CosObjGetType(annots) == CosArray && CosArrayLength(annots) > 0) {
      const CosObj last = CosArrayGet(annots, CosArrayLength(annots) - 1);
      if (CosObjGetType(last) == CosDict && IsName(CosDictGet(last, Atom("Subtype")), "TrapNet"))
        return;
    }
    CosResourceEnumerator::OnPage(page);
  }

  void EnumResources(CosObj resources) override {
    if (CosObjGetType(resources) == CosDict) {
      for (const Entry& category : EntriesOf(resources)) {
        if (CosObjGetType(category.key) != CosName) continue;
        const ASAtom name = CosNameValue(category.key);
        // Entries in these three categories are not redirected, though the base class still gets
        // the whole resource dictionary below.
        if (name == Atom("Font") || name == Atom("ProcSet") || name == Atom("Properties")) continue;
        if (CosObjGetType(category.value) != CosDict) continue;
        for (const Entry& e : EntriesOf(category.value)) {
          const CosObj canonical = Canonical(e.value);
          // Only real changes are noted. If Im3 names object 12 and object 8 with equal content
          // came first, the triple points Im3 at 8; object 12 itself is not touched.
          if (!CosObjEqual(canonical, e.value))
            triples_.push_back(Triple{category.value, e.key, canonical});
        }
      }
    }
    CosResourceEnumerator::EnumResources(resources);
  }

  void Apply() {
    for (const Triple& t : triples_) CosDictPutByNameObj(t.dict, t.key, t.value);
  }

  // The object that stands for the content of obj: the first object met with the same content.
  CosObj Canonical(CosObj obj) {
    // Direct objects have no identity to share, so they stand for themselves and are not hashed
    // here.
    if (!CosObjIsIndirect(obj)) return obj;
    Known& known = Compute(obj);
    return known.canonical;
  }

  Digest DigestOf(CosObj obj) { return Compute(obj).digest; }

 private:
  struct Triple {
    CosObj dict;
    CosObj key;
    CosObj value;
  };
  // What is known of one object. Until done is set, digest and canonical are provisional and other
  // objects must not rely on them.
  struct Known {
    Digest digest{};
    CosObj canonical{};
    bool done = false;
  };

  // Hashes obj, then looks for an equal object among those with the same digest. Hashing recurses
  // through FeedElement, so the objects obj refers to are normally finished first. The reference
  // into known_ survives those nested insertions because std::map does not move its nodes.
  Known& Compute(CosObj obj) {
    auto found = known_.find(obj);
    if (found != known_.end()) return found->second;
    // The entry must exist before hashing starts: a reference leading back to obj then finds it
    // unfinished and uses null_ instead of recursing without end.
    Known& known = known_[obj];
    known.canonical = obj;  // stands for itself while it is being computed
    ++depth_;
    try {
      known.digest = Hash(obj);
    } catch (...) {
      --depth_;
      // Drops the half-made entry, so a later request starts over instead of taking an empty
      // digest for a result.
      known_.erase(obj);
      throw;
    }
    --depth_;
    // Equal digests only propose a merge; the objects must also compare equal.
    std::vector<CosObj>& same = byDigest_[known.digest];
    for (CosObj other : same)
      if (Equal(obj, other)) {
        known.canonical = other;
        break;
      }
    // Only objects that stand for themselves are listed. With equal copies A, B and C, the list
    // holds A alone, and C is compared with A but not with B.
    if (CosObjEqual(known.canonical, obj)) same.push_back(obj);
    known.done = true;
    return known;
  }

  Digest Hash(CosObj obj) {
    ASMD5Context md5;
    ASMD5Init(&md5, false);
    Feed(&md5, obj, true);
    ASMD5Final(&md5);
    Digest d;
    std::memcpy(d.data(), md5.digest, 16);
    return d;
  }

  // Direct values are fed by content, indirect ones by the digest of their target. Object numbers
  // therefore don't count: two dictionaries naming objects 5 and 9 hash alike if 5 and 9 do. Using
  // null_ for unfinished or too deep targets can make digests depend on where the walk began,
  // which may miss a merge but can't force one, as Equal still decides.
  void FeedElement(ASMD5Context* md5, CosObj value) {
    if (!CosObjIsIndirect(value)) {
      Feed(md5, value, true);
      return;
    }
    const auto found = known_.find(value);
    Digest d;
    if (found != known_.end())
      d = found->second.done ? found->second.digest : null_;
    else if (depth_ >= kMostDepth)
      d = null_;
    else
      d = Compute(value).digest;
    ASMD5Update(md5, d.data(), 16);
  }

  void FeedEntries(ASMD5Context* md5, CosObj dict) {
    for (const Entry& e : EntriesOf(dict)) {
      Feed(md5, e.key, true);
      FeedElement(md5, e.value);
    }
  }

  void Feed(ASMD5Context* md5, CosObj obj, bool withKind) {
    const ASInt32 kind = CosObjGetType(obj);
    // The kind goes in first, so integer 1 and real 1.0, or a name and a string with the same
    // letters, feed different bytes.
    if (withKind) ASMD5Update(md5, &kind, 4);
    switch (kind) {
      case CosInteger: {
        const ASInt32 v = CosIntegerValue(obj);
        ASMD5Update(md5, &v, 4);
        break;
      }
      case CosReal: {
        const float v = CosFloatValue(obj);
        ASMD5Update(md5, &v, 4);
        break;
      }
      case CosBoolean: {
        const ASInt16 v = CosBooleanValue(obj) ? 1 : 0;
        ASMD5Update(md5, &v, 2);
        break;
      }
      case CosName: {
        const char* text = ASAtomGetString(CosNameValue(obj));
        ASMD5Update(md5, text, std::strlen(text));
        break;
      }
      case CosString: {
        ASInt32 length = 0;
        const char* bytes = CosStringValue(obj, &length);
        ASMD5Update(md5, bytes, static_cast<size_t>(length));
        break;
      }
      case CosDict:
        FeedEntries(md5, obj);
        break;
      case CosArray:
        for (ASInt32 i = 0; i < CosArrayLength(obj); ++i) FeedElement(md5, CosArrayGet(obj, i));
        break;
      case CosStream: {
        FeedEntries(md5, CosStreamDict(obj));
        // Stored bytes are hashed without decoding, so the same image compressed in two ways
        // counts as two different objects.
        StreamBytes(obj, [&](const ASUns8* bytes, size_t n) { ASMD5Update(md5, bytes, n); });
        break;
      }
      default:
        break;
    }
  }

  // The stored bytes of a stream, as many as its length says, 1,024 at a time.
  template <class Sink>
  static void StreamBytes(CosObj stream, Sink sink) {
    ASInt64 left = CosStreamLength64(stream);
    if (left <= 0) return;
    ASStm stm = CosStreamOpenStm(stream, kCosOpenRawNoExternal);
    std::unique_ptr<_t_ASStmRec, ASStmCloser> hold(stm);
    ASUns8 buffer[1024];
    while (left > 0) {
      const ASUns32 want = left < 1024 ? static_cast<ASUns32>(left) : 1024;
      const ASUns32 got = ASStmRead(buffer, 1, want, stm);
      // A stream that ends before its stated length raises instead of being hashed in part. A
      // length of 2500 is read as 1024, 1024 and 452 bytes.
      if (got < want) ASRaise(kOptErrShortStream);
      sink(buffer, got);
      left -= got;
    }
  }

  static std::vector<ASUns8> StoredBytes(CosObj stream) {
    std::vector<ASUns8> out;
    StreamBytes(stream, [&](const ASUns8* b, size_t n) { out.insert(out.end(), b, b + n); });
    return out;
  }

  // Element equality: indirect elements are equal when they have the same canonical object
  // (or are the same object while theirs is unknown); direct ones by content.
  bool EqualElement(CosObj a, CosObj b) {
    const bool ia = CosObjIsIndirect(a) != 0, ib = CosObjIsIndirect(b) != 0;
    // A reference and a direct value count as different even if their content is the same.
    if (ia != ib) return false;
    if (!ia) return EqualContent(a, b);
    if (CosObjEqual(a, b)) return true;
    // Accepts the pair under comparison in either order. If form 9 names itself and form 7, its
    // earlier copy, does too, comparing them meets 9 against 7 again, and this lets them merge.
    for (const auto& [x, y] : assumed_)
      if ((CosObjEqual(x, a) && CosObjEqual(y, b)) || (CosObjEqual(x, b) && CosObjEqual(y, a)))
        return true;
    const auto fa = known_.find(a), fb = known_.find(b);
    // Without finished results on both sides the answer is no: a missed merge costs only space, a
    // wrong one would change the page.
    if (fa == known_.end() || fb == known_.end() || !fa->second.done || !fb->second.done)
      return false;
    return CosObjEqual(fa->second.canonical, fb->second.canonical);
  }

  // Pairs entries by position, so the same entries delivered in another order count as different.
  bool EqualEntries(CosObj a, CosObj b) {
    const std::vector<Entry> ea = EntriesOf(a), eb = EntriesOf(b);
    if (ea.size() != eb.size()) return false;
    for (size_t i = 0; i < ea.size(); ++i)
      if (!EqualContent(ea[i].key, eb[i].key) || !EqualElement(ea[i].value, eb[i].value))
        return false;
    return true;
  }

  bool EqualContent(CosObj a, CosObj b) {
    const CosType kind = CosObjGetType(a);
    if (kind != CosObjGetType(b)) return false;
    switch (kind) {
      case CosNull:
        return true;
      case CosInteger:
        return CosIntegerValue(a) == CosIntegerValue(b);
      case CosReal:
        return CosFloatValue(a) == CosFloatValue(b);
      case CosBoolean:
        return (CosBooleanValue(a) != 0) == (CosBooleanValue(b) != 0);
      case CosName:
        return CosNameValue(a) == CosNameValue(b);
      case CosString: {
        ASInt32 la = 0, lb = 0;
        const char* sa = CosStringValue(a, &la);
        const char* sb = CosStringValue(b, &lb);
        // An empty string is settled by its length, so its pointer is not handed to memcmp.
        return la == lb && (la == 0 || std::memcmp(sa, sb, static_cast<size_t>(la)) == 0);
      }
      case CosDict:
        return EqualEntries(a, b);
      case CosArray: {
        const ASInt32 n = CosArrayLength(a);
        if (n != CosArrayLength(b)) return false;
        for (ASInt32 i = 0; i < n; ++i)
          if (!EqualElement(CosArrayGet(a, i), CosArrayGet(b, i))) return false;
        return true;
      }
      case CosStream:
        // The dictionaries are compared first because StoredBytes loads both streams into memory
        // whole.
        return EqualEntries(CosStreamDict(a), CosStreamDict(b)) && StoredBytes(a) == StoredBytes(b);
      // Kinds not listed above are unequal even to themselves, so they are not merged by content.
      default:
        return false;
    }
  }

  // Compares two objects that are about to be merged: their own content, not their identity.
  // References between the two (a form naming itself against its copy naming itself) count as
  // equal while the comparison runs.
  bool Equal(CosObj a, CosObj b) {
    // The pair must be removed on both ways out. Left behind, it would make later comparisons
    // treat these two objects as equal without proof. At most one pair is present, since nothing
    // called from here leads back to Compute.
    assumed_.emplace_back(a, b);
    bool equal = false;
    try {
      equal = EqualContent(a, b);
    } catch (...) {
      assumed_.pop_back();
      throw;
    }
    assumed_.pop_back();
    return equal;
  }

  ASProgressMonitorC* monitor_;
  const Digest null_ = NullDigest();
  std::map<CosObj, Known, CosObjLess> known_;
  std::map<Digest, std::vector<CosObj>> byDigest_;
  std::vector<Triple> triples_;
  std::vector<std::pair<CosObj, CosObj>> assumed_;
  int depth_ = 0;
};

// Uses a new remover for each call, so the digest does not depend on objects hashed earlier. The
// null monitor is allowed because OnPage tests it.
Digest DigestForTest(CosObj obj) {
  DuplicateRemover remover(nullptr);
  return remover.DigestOf(obj);
}

}  // namespace OptXobj

void PDDocRemoveDuplicateResources(PDDoc doc, const ASProgressMonitorRec* progress,
                                   void* progressData, ASCancelProc cancel, void* cancelData) {
  if (!doc) return;
  ASProgressMonitorC monitor(progress, progressData, cancel, cancelData, kOptErrCancelled);
  monitor.SetDuration(PDDocGetNumPages(doc));
  monitor.SetCurrentValue(0);
  monitor.BeginOperation();
  struct End {
    ASProgressMonitorC& m;
    ~End() {
      ASCatchToCode([&] { m.EndOperation(); });
    }
  } end{monitor};
  monitor.SetTextFromCode(kOptMsgDuplicateImages);
  OptXobj::DuplicateRemover remover(&monitor);
  remover.EnumDocument(PDDocGetCosDoc(doc));
  // Reached only if the whole walk succeeded. A raise during it, such as for a stream that ends
  // too early, leaves the noted replacements unwritten.
  remover.Apply();
}
