// Object lifetime: destruction, acquire counts, locks and the single container of direct objects.
#include "cos/tests/cos_test_env.h"

namespace {

using CosLifetimeTest = CosTest;

// Destroying raises the generation in the object's record, so older handles no longer match it and
// read as null. The freed number goes on a free list but is not given to the next object.
TEST_F(CosLifetimeTest, DestroyedObjectsLeaveStaleHandlesAndTheirNumbersUnused) {
  CosDoc doc = CosDocNew(0);
  NewInteger(doc, 1);
  // Object 2, a string charged with 100 bytes, so the document's memory count shows when its body
  // goes.
  CosObj two = NewBodyObject(doc, true, 100);
  NewInteger(doc, 3);
  EXPECT_EQ(CosObjGetType(two), CosString);
  EXPECT_EQ(doc->bodyMemory, 100u);
  CosObjDestroy(two);
  EXPECT_EQ(doc->bodyMemory, 0u);
  EXPECT_EQ(CosObjGetType(two), CosNull);
  // The number comes from the handle's own bits and survives the destruction.
  EXPECT_EQ(CosObjGetID(two), 2u);
  EXPECT_EQ(CosDocGetObjByID(doc, 2), CosNewNull());
  IndirectMaster* master = CosDocIndirectMaster(doc, 2);
  // The handle still carries generation 0 while the record now says 1; that difference makes the
  // handle stale.
  EXPECT_EQ(master->generation, 1);
  EXPECT_EQ(master->fileGeneration, 1);
  EXPECT_EQ(CosDocIndirectMaster(doc, 0)->value, 2u);  // on the free list
  // The next number after 3 is used although 2 is free.
  CosObj next = NewInteger(doc, 4);
  EXPECT_EQ(CosObjGetID(next), 4u);
  // A stale handle destroys nothing, even of a later occupant.
  CosObjDestroy(two);
  // A stale handle reads as null, so the view raises the same code as for any object that is not a
  // string. Asking for its container raises nothing.
  EXPECT_EQ(RaisedBy([&] { CosObjectRec view(&two, CosString, true); }), 0x20010013u);
  EXPECT_EQ(RaisedBy([&] { CosObjGetContainer(two); }), 0u);
}

// Acquires are counted. While the count is above zero a destroy raises, and the release that
// brings it to zero destroys the object.
TEST_F(CosLifetimeTest, AcquireTwiceReleaseThreeTimes) {
  CosDoc doc = CosDocNew(0);
  CosObj obj = NewBodyObject(doc, true, 10);
  CosObjAcquire(obj);
  CosObjAcquire(obj);
  EXPECT_EQ(RaisedBy([&] { CosObjDestroy(obj); }), 0x40010017u);
  EXPECT_EQ(CosObjGetType(obj), CosString);
  // Brings the count from 2 to 1, so the object has to survive this one.
  CosObjRelease(obj);
  EXPECT_EQ(CosObjGetType(obj), CosString);
  CosObjRelease(obj);
  EXPECT_EQ(CosObjGetType(obj), CosNull);  // the second release destroyed it
  // A release without a matching acquire raises, even for an object that is already gone, while a
  // null handle is ignored.
  EXPECT_EQ(RaisedBy([&] { CosObjRelease(obj); }), 0x20010035u);
  EXPECT_EQ(RaisedBy([&] { CosObjAcquire(obj); }), 0u);  // a stale handle holds nothing
  EXPECT_EQ(RaisedBy([&] { CosObjRelease(CosNewNull()); }), 0u);

  // An object that was never acquired must survive a stray release; the error has to come before
  // the count could reach a destroying value.
  CosObj other = NewBodyObject(doc, true, 10);
  EXPECT_EQ(RaisedBy([&] { CosObjRelease(other); }), 0x20010035u);
  EXPECT_EQ(CosObjGetType(other), CosString);
}

// A lock protects the body while someone works on it. Destroying a locked object raises, while
// purging it simply does nothing.
TEST_F(CosLifetimeTest, LockedObjectsAreNeitherDestroyedNorPurged) {
  CosDoc doc = CosDocNew(0);
  CosObj direct = NewBodyObject(doc, false, 10);
  ObjMaster* master = MasterOf(direct);
  {
    // The lock lasts as long as this scope. The document counts its locked direct objects, and the
    // count has to return to 0 when the lock goes.
    MasterLock lock(master);
    EXPECT_EQ(doc->lockedDirect, 1u);
    EXPECT_EQ(RaisedBy([&] { CosObjDestroy(direct); }), 0x40010017u);
    CosObjPurge(direct);
    // Still changed and not spilled, so the purge left the body in memory.
    EXPECT_EQ(master->state, kCosMasterChanged);
  }
  EXPECT_EQ(doc->lockedDirect, 0u);
  // The same call that raised under the lock now succeeds.
  CosObjDestroy(direct);
  EXPECT_EQ(CosObjGetType(direct), CosNull);
}

// An object that exists only in the file has no body in memory to destroy, so the call leaves its
// record as it was.
TEST_F(CosLifetimeTest, NeverLoadedObjectsAreNotDestroyed) {
  CosDoc doc = CosDocNew(0);
  // Makes record 3 without an object, and the state is then set by hand to look like an entry read
  // from a file's table.
  CosDocMasterAt(doc, 3, 1);
  IndirectMaster* master = CosDocIndirectMaster(doc, 3);
  master->state = kCosMasterInFile;
  CosObj handle = master->GetCosObj();
  CosObjDestroy(handle);
  EXPECT_EQ(master->state, kCosMasterInFile);
  // The generation is unchanged, so handles to the object stay valid and it can still be loaded
  // later.
  EXPECT_EQ(master->generation, 0);
}

// A CosRef acquires when it is built or copied and releases when it goes. The counts show that
// assignment gives up the old object as well as taking the new one.
TEST_F(CosLifetimeTest, CosRefHoldsAndReleases) {
  CosDoc doc = CosDocNew(0);
  CosObj a = NewBodyObject(doc, true, 10);
  CosObj b = NewBodyObject(doc, true, 10);
  {
    CosRef ref(a);
    CosRef copy(ref);
    EXPECT_EQ(CosDocAcquireCount(doc, a.value), 2u);
    CosRef other(b);
    // Moves one hold from a to b: a goes from 2 to 1, and b from 1 to 2. Leaving the scope then
    // brings both to 0.
    copy = other;
    EXPECT_EQ(CosDocAcquireCount(doc, a.value), 1u);
    EXPECT_EQ(CosDocAcquireCount(doc, b.value), 2u);
  }
  // The last holder's release destroys what it held.
  EXPECT_EQ(CosObjGetType(a), CosNull);
  EXPECT_EQ(CosObjGetType(b), CosNull);
}

// A direct object is stored inside its container, so it may sit in only one at a time and must
// belong to the same document.
TEST_F(CosLifetimeTest, ADirectObjectHasOneContainer) {
  CosDoc doc = CosDocNew(0);
  CosObj array1 = NewBodyObject(doc, true, 10, 0, CosArray);
  CosObj array2 = NewBodyObject(doc, true, 10, 0, CosArray);
  CosObj dict = NewBodyObject(doc, false, 10, 0, CosDict);
  CosObjSetContainer(dict, array1, 1);
  EXPECT_EQ(CosObjGetContainer(dict), MasterOf(array1)->GetCosObj());
  EXPECT_EQ(RaisedBy([&] { CosObjSetContainer(dict, array2, 0); }), 0x40010015u);
  // With a last argument of 0, naming the container it already has is accepted; with 1, even that
  // counts as a second placement and raises.
  EXPECT_EQ(RaisedBy([&] { CosObjSetContainer(dict, array1, 0); }), 0u);
  EXPECT_EQ(RaisedBy([&] { CosObjSetContainer(dict, array1, 1); }), 0x40010015u);
  // A null container detaches the object, which makes it free to be placed again further down.
  CosObjSetContainer(dict, CosNewNull(), 0);
  EXPECT_EQ(CosObjGetContainer(dict), CosNewNull());

  CosDoc other = CosDocNew(0);
  CosObj foreign = NewBodyObject(other, false, 10);
  EXPECT_EQ(RaisedBy([&] { CosObjSetContainer(foreign, array1, 0); }), 0x40010015u);

  // A direct 64-bit integer is copied into every container it is stored in.
  ObjMaster* big = CosDocNewMaster(doc, 0);
  big->kindByte = CosInteger64;
  // Too wide for the 32-bit value of a handle, so the number lives in a record, and that record
  // would be shared if the handle were simply copied.
  big->value = 1ull << 40;
  big->state = kCosMasterChanged;
  CosObj wide = big->GetCosObj();
  CosObj first = wide, second = wide;
  // The call may replace the handle passed to it: first and second start out equal to wide and end
  // up naming records of their own, each holding the full value.
  CosObjSetContainer(first, array1, 1);
  CosObjSetContainer(second, array2, 1);
  EXPECT_NE(first.value, second.value);
  EXPECT_NE(first.value, wide.value);
  EXPECT_EQ(MasterOf(second)->value, 1ull << 40);
  // Callers see an ordinary integer; only the raw type tells that it is stored as 64 bits.
  EXPECT_EQ(CosObjGetType(second), CosInteger);
  EXPECT_EQ(CosObjGetRawType(second), CosInteger64);

  // Destroying a direct dictionary leaves its old handle without a container.
  CosObjSetContainer(dict, array2, 1);
  CosObjDestroy(dict);
  EXPECT_EQ(CosObjGetContainer(dict), CosNewNull());
}

// A direct object is kept when its chain of containers leads to an indirect object, or when it is
// acquired. The others are destroyed together with what they contain.
TEST_F(CosLifetimeTest, OrphanDirectsAreDestroyedHeldOnesKept) {
  CosDoc doc = CosDocNew(0);
  CosObj holder = NewBodyObject(doc, true, 10, 0, CosArray);
  CosObj held = NewBodyObject(doc, false, 10, 0, CosDict);
  CosObj inner = NewBodyObject(doc, false, 10);
  CosObj orphan = NewBodyObject(doc, false, 10, 0, CosArray);
  CosObj orphanChild = NewBodyObject(doc, false, 10);
  CosObj acquired = NewBodyObject(doc, false, 10);
  CosObjSetContainer(held, holder, 1);
  // inner is held only through held, which in turn sits in the indirect holder, so both survive.
  CosObjSetContainer(inner, held, 1);
  // The child does have a container, but that container is itself an orphan, so having one is not
  // enough to be kept.
  CosObjSetContainer(orphanChild, orphan, 1);
  CosObjAcquire(acquired);
  CosDocDestroyOrphanDirects(doc);
  EXPECT_EQ(CosObjGetType(held), CosDict);
  EXPECT_EQ(CosObjGetType(inner), CosString);
  EXPECT_EQ(CosObjGetType(acquired), CosString);
  EXPECT_EQ(CosObjGetType(orphan), CosNull);
  EXPECT_EQ(CosObjGetType(orphanChild), CosNull);
  EXPECT_EQ(CosObjGetType(holder), CosArray);
}

}  // namespace
