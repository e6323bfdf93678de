// The XMP toolkit stand-in over Exempi: start and stop, registration with the binder, XMP objects
// and iterators as binder containers, the array utilities Exempi lacks, and test hooks.
#include "platform/morvaxmp/morvaxmp.h"

#include "platform/morvaxmp/morvaxmp_exempi.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

// The binder functions fetched by MorvaXMPInitialize. The set is passed around by value, and its
// members are null until the toolkit has been started.
struct BinderProcs {
  TesselGetProcFn getProc = nullptr;
  TesselRegisterProcAddressProc registerProc = nullptr;
  TesselUnregisterInterfaceProc unregisterProc = nullptr;
  TesselNewFullContainerV5Proc newContainer = nullptr;
  TesselGetOffsetToPrimaryInstProc primaryOffset = nullptr;
  TesselNewErrorProc newError = nullptr;
};

// The shared state of the toolkit; lock guards the other members. The mutex is not recursive, so
// code that holds it must not call Procs, NewError, Hook, Track or Instance, which take it
// themselves.
struct State {
  std::mutex lock;
  // Starts not yet matched by a stop. Only the step from 0 to 1 sets the toolkit up, and only the
  // step back to 0 takes it down.
  int32_t depth = 0;
  BinderProcs procs;
  // Names that Hook turns into errors, filled by the test entry points at the end.
  std::set<std::string> failing;
  // The addresses of the XMP objects and iterators that exist now. Instance hands out nothing that
  // is not in here.
  std::set<const void*> live;
};

// The state is allocated once and not deleted, so no static destructor can take it away from a
// thread or a late delete callback that still needs it.
State& TheState() {
  static State* state = new State;  // lives for the process
  return *state;
}

// Returns a copy, so that the lock is free again before the caller goes into the binder, which may
// call back into code here that takes it.
BinderProcs Procs() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.procs;
}

// Texts handed out stay put until their unlock.
using Locked = std::deque<std::string>;

// What an XMP container carries. The Exempi packet belongs to it and is freed by DeleteMeta, not
// by a destructor, so a plain delete would leak it.
struct MetaObj {
  XmpPtr xmp = nullptr;
  Locked locked;
};

// One step of an iteration, held as copies so that it stays valid without the Exempi iterator it
// came from.
struct IterEntry {
  std::string nameSpace, path, value;
  uint32_t options;
  bool hasValue;
};

// An iteration read in full when it is created; next is the index of the entry the following
// IterNext call returns, and equals entries.size() at the end.
struct IterObj {
  std::vector<IterEntry> entries;
  size_t next = 0;
  Locked locked;
};

// Texts from calls that have no object to keep them. They are per thread, so no lock is needed,
// and a thread's unlock call leaves the texts of other threads alone.
thread_local Locked tToolkitLocked;
thread_local Locked tUtilsLocked;

// Builds an error through the binder, under the "XMP" domain. It takes the state lock by way of
// Procs, so the caller must not be holding it.
TesselErr NewError(const char* message, int32_t id) {
  BinderProcs p = Procs();
  return p.newError ? p.newError(message, "XMP", id, 0, 0) : nullptr;
}

// The error of the Exempi call that just failed.
TesselErr ExempiError(const char* what) {
  // A failed call may leave no code behind. The id then becomes 1, so that the error never carries
  // 0.
  const int code = xmp_get_error();
  return NewError(what, code ? code : 1);
}

// Lets a test force a member to fail: returns an error while the member's name is in the failing
// set, else null. Callers run it before they touch Exempi, so a forced failure leaves the XMP data
// as it was.
TesselErr Hook(const char* member) {
  State& s = TheState();
  {
    // The inner block ends the lock before NewError, which takes the same mutex again through
    // Procs and would otherwise deadlock.
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.failing.count(member)) return nullptr;
  }
  return NewError(member, 2);
}

// Enters an object in the live set or removes it. Wrap adds, the two delete procs remove.
void Track(const void* object, bool add) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (add)
    s.live.insert(object);
  else
    s.live.erase(object);
}

// Finds the object behind a container: the primary instance header lies primaryOffset() bytes into
// it, and its instance pointer counts only if it is in the live set. A null container, a toolkit
// that was never started or an object already deleted gives null.
void* Instance(TesselContainer container) {
  BinderProcs p = Procs();
  if (!container || !p.primaryOffset) return nullptr;
  const auto* header = reinterpret_cast<const TesselPrimaryInstance*>(
      static_cast<const char*>(container) + p.primaryOffset());
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.live.count(header->instance) ? header->instance : nullptr;
}

// Both casts rely on the caller passing the right kind of container, because the live set holds
// XMP objects and iterators side by side.
MetaObj* Meta(MorvaObj object) { return static_cast<MetaObj*>(Instance(object)); }
IterObj* Iter(MorvaObj object) { return static_cast<IterObj*>(Instance(object)); }

// The delete proc of XMP containers, also run by Wrap when no container was made. The address
// leaves the live set before the memory is released, so that Instance cannot return it afterwards.
void DeleteMeta(void* object) {
  auto* m = static_cast<MetaObj*>(object);
  Track(m, false);
  // The packet must be freed here, since MetaObj has no destructor that would do it.
  if (m->xmp) xmp_free(m->xmp);
  delete m;
}

// The iterator's counterpart of DeleteMeta. The entries and locked texts are ordinary members, so
// delete releases them.
void DeleteIter(void* object) {
  auto* i = static_cast<IterObj*>(object);
  Track(i, false);
  delete i;
}

// Puts an object into a new binder container and passes its ownership on. *out must be null on
// entry, because a null *out after the call is what tells that no container was made.
TesselErr Wrap(MorvaObj* out, void* object, TesselClientDeleteProc deleteProc, const char* name,
               const char* signature) {
  BinderProcs p = Procs();
  TesselAtom n = TesselStringAtomNew(name);
  TesselAtom sig = TesselStringAtomNew(signature);
  // The object is tracked before the container exists, so whoever receives the container can use
  // it at once; deleteProc removes the entry again on failure.
  Track(object, true);
  TesselErr error = p.newContainer ? p.newContainer(out, object, n, deleteProc, sig, 0, 0, 0)
                                   : NewError("toolkit not started", 1);
  TesselStringAtomDelete(n);
  TesselStringAtomDelete(sig);
  // Without a container nobody else would free the object, so it goes here. Callers must not touch
  // it after Wrap, whatever the result.
  if (!*out) deleteProc(object);
  return error;
}

// Stores a text in the given holder and points the caller at the stored copy. The pointer lasts
// until the holder is cleared or destroyed. The result is null, so a method can end with return
// Hand(...).
TesselErr Hand(Locked& locked, std::string text, const char** out, uint32_t* length) {
  // Appending to a deque leaves the existing elements where they are. In a vector they could move,
  // and short strings, which keep their characters inside the object, would leave earlier pointers
  // dangling.
  locked.push_back(std::move(text));
  if (out) *out = locked.back().c_str();
  if (length) *length = static_cast<uint32_t>(locked.back().size());
  return nullptr;
}

// An owned Exempi string.
struct XString {
  // The handle is made with the object and freed with it, so the early returns of the methods
  // below need no cleanup.
  XmpStringPtr s = xmp_string_new();
  ~XString() { xmp_string_free(s); }
  // Copies the characters, which lets the text outlive the handle.
  std::string str() const { return xmp_string_cstr(s); }
};

// ---- "ZMorvaMeta_StaticInterface" ----

TesselErr NewWithBuffer(MorvaObj* out, const char* text, uint32_t length) {
  // Parses a packet into a new XMP object. A length of 0 makes an empty object whether or not text
  // is null; a null text with a length of, say, 5 is an error.
  if (!out) return NewError("missing output", 4);
  *out = nullptr;
  // *out is already null here, so a caller that looks at it after a forced failure finds no
  // object.
  if (TesselErr e = Hook("NewWithBuffer")) return e;
  if (!text && length) return NewError("missing text", 4);
  XmpPtr x = length ? xmp_new(text, length) : xmp_new_empty();
  if (!x) return ExempiError("The given data is not XMP");
  // The non-throwing form of new keeps exceptions from crossing the binder's function pointers and
  // leaves a chance to free the packet below.
  auto* m = new (std::nothrow) MetaObj;
  if (!m) {
    xmp_free(x);
    return NewError("out of memory", 5);
  }
  // From here the packet belongs to m, and Wrap takes care of both, on success and on failure.
  m->xmp = x;
  return Wrap(out, m, &DeleteMeta, kMorvaMetaImplName, "MorvaMetaImpl.v1");
}

// Registers a prefix for a namespace and hands back the prefix Exempi really uses, which can
// differ from the requested one when that is taken. *out is 1 only on success.
TesselErr RegisterNamespace(uint8_t* out, const char* nameSpace, const char* prefix,
                            const char** text, uint32_t* length) {
  if (out) *out = 0;
  if (TesselErr e = Hook("RegisterNamespace")) return e;
  if (!nameSpace || !prefix) return NewError("missing namespace", 4);
  XString registered;
  if (!xmp_register_namespace(nameSpace, prefix, registered.s))
    return ExempiError("namespace not registered");
  if (out) *out = 1;
  return Hand(tToolkitLocked, registered.str(), text, length);
}

// An unknown namespace is an answer, not an error: found stays 0, the error is null, and text and
// length are left untouched. Callers have to look at found first.
TesselErr GetNamespacePrefix(uint8_t* found, const char* nameSpace, const char** text,
                             uint32_t* length) {
  if (found) *found = 0;
  if (!nameSpace) return NewError("missing namespace", 4);
  XString prefix;
  if (!xmp_namespace_prefix(nameSpace, prefix.s)) return nullptr;
  if (found) *found = 1;
  return Hand(tToolkitLocked, prefix.str(), text, length);
}

// Drops every text the toolkit statics gave to the calling thread, not just the latest, so
// pointers from earlier calls end here too.
TesselErr UnlockToolkit(uint32_t) {
  tToolkitLocked.clear();
  return nullptr;
}

// ---- Methods of an XMP object ----

TesselErr GetProperty(uint8_t* found, MorvaObj object, const char* nameSpace, const char* path,
                      const char** text, uint32_t* length, uint32_t* options) {
  // Cleared before the checks, so that it reads 0 on each error path as well.
  if (found) *found = 0;
  MetaObj* m = Meta(object);
  if (!m || !nameSpace || !path) return NewError("invalid argument", 4);
  if (TesselErr e = Hook("GetProperty")) return e;
  XString value;
  uint32_t bits = 0;
  // Exempi returns false both for an absent property and for a failure; its error code tells them
  // apart. Absent gives found 0 and a null error.
  if (!xmp_get_property(m->xmp, nameSpace, path, value.s, &bits))
    return xmp_get_error() ? ExempiError("property not read") : nullptr;
  if (found) *found = 1;
  if (options) *options = bits;
  return Hand(m->locked, value.str(), text, length);
}

// Reads a property as a date, with the same distinction between absent and failed as GetProperty.
TesselErr GetPropertyDate(uint8_t* found, MorvaObj object, const char* nameSpace, const char* path,
                          MorvaDateTime* date, uint32_t* options) {
  if (found) *found = 0;
  MetaObj* m = Meta(object);
  if (!m || !nameSpace || !path) return NewError("invalid argument", 4);
  // Hooks go by the registered member name, here with an underscore, not by the name of the C++
  // function.
  if (TesselErr e = Hook("GetProperty_Date")) return e;
  XmpDateTime d{};
  uint32_t bits = 0;
  if (!xmp_get_property_date(m->xmp, nameSpace, path, &d, &bits))
    return xmp_get_error() ? ExempiError("date not read") : nullptr;
  if (found) *found = 1;
  if (options) *options = bits;
  // Exempi counts nanoseconds and MorvaDateTime microseconds, so the last three digits are cut
  // off: 123456789 becomes 123456. The values are matched by position, so their order must follow
  // the struct.
  if (date)
    *date = MorvaDateTime{d.year,   d.month,  d.day,    d.hour,     d.minute,
                          d.second, d.tzSign, d.tzHour, d.tzMinute, d.nanoSecond / 1000};
  return nullptr;
}

// Sets a property to a text; the options word goes to Exempi unchanged. An empty value is
// accepted, a null one is not.
TesselErr SetProperty(MorvaObj object, const char* nameSpace, const char* path, const char* value,
                      uint32_t options) {
  MetaObj* m = Meta(object);
  if (!m || !nameSpace || !path || !value) return NewError("invalid argument", 4);
  if (TesselErr e = Hook("SetProperty")) return e;
  if (!xmp_set_property(m->xmp, nameSpace, path, value, options))
    return ExempiError("property not set");
  return nullptr;
}

// The reverse of GetPropertyDate, turning microseconds back into nanoseconds.
TesselErr SetPropertyDate(MorvaObj object, const char* nameSpace, const char* path,
                          const MorvaDateTime* date, uint32_t options) {
  MetaObj* m = Meta(object);
  if (!m || !nameSpace || !path || !date) return NewError("invalid argument", 4);
  if (TesselErr e = Hook("SetProperty_Date")) return e;
  // Keeps the fraction below one second. It also bounds the product below: 999999 * 1000 is
  // 999999000, which fits in 32 bits.
  if (date->subSecond < 0 || date->subSecond > 999999) return NewError("bad date", 6);
  XmpDateTime d{date->year,   date->month,  date->day,    date->hour,     date->minute,
                date->second, date->tzSign, date->tzHour, date->tzMinute, date->subSecond * 1000};
  if (!xmp_set_property_date(m->xmp, nameSpace, path, &d, options))
    return ExempiError("date not set");
  return nullptr;
}

// Removes a property. Success means it is gone, not that it was there before.
TesselErr DeleteProperty(MorvaObj object, const char* nameSpace, const char* path) {
  MetaObj* m = Meta(object);
  if (!m || !nameSpace || !path) return NewError("invalid argument", 4);
  if (TesselErr e = Hook("DeleteProperty")) return e;
  // Deleting what is absent is no failure.
  if (!xmp_delete_property(m->xmp, nameSpace, path) && xmp_get_error())
    return ExempiError("property not deleted");
  return nullptr;
}

// Answers 1 or 0 through found. It has no test hook, so naming it in MorvaXMPTestFailMember
// changes nothing.
TesselErr DoesPropertyExist(uint8_t* found, MorvaObj object, const char* nameSpace,
                            const char* path) {
  if (found) *found = 0;
  MetaObj* m = Meta(object);
  if (!m || !nameSpace || !path) return NewError("invalid argument", 4);
  if (found) *found = xmp_has_property(m->xmp, nameSpace, path) ? 1 : 0;
  return nullptr;
}

// Adds an item at the end of an array. arrayOptions describes the array, which matters when it has
// to be created, and itemOptions describes the new item.
TesselErr AppendArrayItem(MorvaObj object, const char* nameSpace, const char* array,
                          uint32_t arrayOptions, const char* value, uint32_t itemOptions) {
  MetaObj* m = Meta(object);
  if (!m || !nameSpace || !array || !value) return NewError("invalid argument", 4);
  if (TesselErr e = Hook("AppendArrayItem")) return e;
  if (!xmp_append_array_item(m->xmp, nameSpace, array, arrayOptions, value, itemOptions))
    return ExempiError("array item not appended");
  return nullptr;
}

// Counts by asking for items until one is missing; XMP arrays start at 1. With three items, 1 to 3
// are found, 4 is not, and the result is 3. An absent array gives 0.
int32_t CountItems(XmpPtr x, const char* nameSpace, const char* array) {
  int32_t n = 0;
  XString item;
  while (xmp_get_array_item(x, nameSpace, array, n + 1, item.s, nullptr)) ++n;
  return n;
}

// Reads one array item by its index from 1. Whatever keeps the item from being read is reported as
// found 0 with a null error.
TesselErr GetArrayItem(uint8_t* found, MorvaObj object, const char* nameSpace, const char* array,
                       int32_t index, const char** text, uint32_t* length, uint32_t* options) {
  if (found) *found = 0;
  MetaObj* m = Meta(object);
  if (!m || !nameSpace || !array) return NewError("invalid argument", 4);
  XString item;
  uint32_t bits = 0;
  // The index is tested first because XMP gives -1 the meaning of the last item; here values below
  // 1 are simply not found.
  if (index < 1 || !xmp_get_array_item(m->xmp, nameSpace, array, index, item.s, &bits))
    return nullptr;
  if (found) *found = 1;
  if (options) *options = bits;
  return Hand(m->locked, item.str(), text, length);
}

// Unlike the output pointers of the reading methods, count is required.
TesselErr CountArrayItems(int32_t* count, MorvaObj object, const char* nameSpace,
                          const char* array) {
  MetaObj* m = Meta(object);
  if (!count || !m || !nameSpace || !array) return NewError("invalid argument", 4);
  *count = CountItems(m->xmp, nameSpace, array);
  return nullptr;
}

// Ends all texts this object handed out: property values, array items and serialised packets. An
// invalid object is ignored without an error.
TesselErr UnlockObject(MorvaObj object, uint32_t) {
  if (MetaObj* m = Meta(object)) m->locked.clear();
  return nullptr;
}

// Writes the object as an XMP packet. The options word is compared whole, so a known form combined
// with other bits is refused with an error.
TesselErr SerializeToBuffer(MorvaObj object, const char** text, uint32_t* length, uint32_t options,
                            const char* newline, const char* indent, int32_t baseIndent,
                            uint32_t padding) {
  MetaObj* m = Meta(object);
  if (!m) return NewError("invalid argument", 4);
  if (TesselErr e = Hook("SerializeToBuffer")) return e;
  // Always UTF-8: the words that would pick other encodings mean the unpadded forms here.
  const bool padded = options == kMorvaSerializePadded;
  // Refused before Exempi is called, so the caller gets no text in a form it did not ask for.
  if (!padded && options != kMorvaSerializeUnpadded && options != kMorvaSerializeText)
    return NewError("unsupported serialisation options", 7);
  // A null newline or indent falls back to a line feed or one space, and the padding argument
  // counts only in the padded form.
  XString out;
  // A read-only packet carries no padding; its trailer is made writable below.
  if (!xmp_serialize_and_format(m->xmp, out.s, padded ? 0 : XMP_SERIAL_READONLYPACKET,
                                padded ? padding : 0, newline ? newline : "\n",
                                indent ? indent : " ", baseIndent))
    return ExempiError("not serialised");
  std::string packet = out.str();
  if (!padded) {
    // The unpadded form was requested as read-only just to be rid of the padding, so the end mark
    // is turned from r to w. Both strings have the same length, and the packet size stays the
    // same.
    const std::string readOnly = "<?xpacket end=\"r\"?>";
    // Searching from the end finds the real trailer, even if a property value holds the same text.
    // If there is none, the packet stays as it is.
    const size_t at = packet.rfind(readOnly);
    if (at != std::string::npos) packet.replace(at, readOnly.size(), "<?xpacket end=\"w\"?>");
  }
  return Hand(m->locked, std::move(packet), text, length);
}

// ---- Iterators ----

// Properties whose values Exempi keeps under another name, by namespace.
struct Alias {
  // The full namespace URI, compared by its characters and not by pointer.
  const char* nameSpace;
  const char* name;
};
// Names that NewObjIter looks up one by one. A name may stand under more than one namespace, as
// Author and Title do, so each pair is an entry of its own.
constexpr Alias kAliases[] = {
    {"http://ns.adobe.com/pdf/1.3/", "Author"},       {"http://ns.adobe.com/pdf/1.3/", "BaseURL"},
    {"http://ns.adobe.com/pdf/1.3/", "CreationDate"}, {"http://ns.adobe.com/pdf/1.3/", "Creator"},
    {"http://ns.adobe.com/pdf/1.3/", "ModDate"},      {"http://ns.adobe.com/pdf/1.3/", "Subject"},
    {"http://ns.adobe.com/pdf/1.3/", "Title"},        {"http://ns.adobe.com/xap/1.0/", "Author"},
    {"http://ns.adobe.com/xap/1.0/", "Description"},  {"http://ns.adobe.com/xap/1.0/", "Format"},
    {"http://ns.adobe.com/xap/1.0/", "Keywords"},     {"http://ns.adobe.com/xap/1.0/", "Locale"},
    {"http://ns.adobe.com/xap/1.0/", "Title"},
};

// Creates an iterator by reading all matching properties at once. It is a snapshot: later changes
// to the XMP object do not show, and the iterator needs neither that object nor Exempi's own
// iterator afterwards.
TesselErr NewObjIter(MorvaObj* out, MorvaObj object, const char* nameSpace, const char* property,
                     uint32_t options) {
  if (!out) return NewError("missing output", 4);
  *out = nullptr;
  MetaObj* m = Meta(object);
  if (!m) return NewError("invalid argument", 4);
  if (TesselErr e = Hook("NewFuncObj")) return e;
  auto* it = new (std::nothrow) IterObj;
  if (!it) return NewError("out of memory", 5);
  // The alias bit is taken out of the options because it is handled here, further down, and not by
  // Exempi.
  XmpIteratorPtr x =
      xmp_iterator_new(m->xmp, nameSpace, property,
                       static_cast<XmpIterOptions>(options & ~kMorvaIterIncludeAliases));
  // If Exempi gives no iterator, the result is one without entries from it, not an error.
  if (x) {
    XString ns, path, value;
    uint32_t bits = 0;
    while (xmp_iterator_next(x, ns.s, path.s, value.s, &bits))
      it->entries.push_back(IterEntry{ns.str(), path.str(), value.str(), bits, true});
    xmp_iterator_free(x);
  }
  // Exempi's iterator never reports aliases.
  if ((options & kMorvaIterIncludeAliases) && nameSpace && !property) {
    // Aliases are added only when a whole namespace is walked, that is, one is named without a
    // property. They come after the ordinary entries.
    XString prefix, value;
    if (xmp_namespace_prefix(nameSpace, prefix.s)) {
      for (const Alias& a : kAliases) {
        uint32_t bits = 0;
        // Exempi resolves an alias when asked for it by name, so an alias is listed only if its
        // property has a value. Its path is the prefix, which already ends in a colon, and the
        // name, such as pdf:Title.
        if (std::strcmp(a.nameSpace, nameSpace) == 0 &&
            xmp_get_property(m->xmp, nameSpace, a.name, value.s, &bits))
          it->entries.push_back(
              IterEntry{nameSpace, prefix.str() + a.name, value.str(), bits & ~0x30000u, true});
      }
    }
  }
  // The iterator is tracked and owned from here on; until this point only this function knows it.
  return Wrap(out, it, &DeleteIter, kMorvaIteratorImplName, "MorvaIteratorImpl.v1");
}

// Returns the next entry and moves on. At the end found is 0 and the error null, and further calls
// give the same answer.
TesselErr IterNext(uint8_t* found, MorvaObj iterator, const char** nameSpace,
                   uint32_t* nameSpaceLength, const char** path, uint32_t* pathLength,
                   const char** value, uint32_t* valueLength, uint32_t* options) {
  if (found) *found = 0;
  IterObj* it = Iter(iterator);
  if (!it) return NewError("invalid argument", 4);
  if (it->next >= it->entries.size()) return nullptr;
  // The reference stays valid through the calls below, as entries no longer changes once the
  // iterator is built.
  const IterEntry& e = it->entries[it->next++];
  if (found) *found = 1;
  if (options) *options = e.options;
  // Each part is stored separately, so one step adds up to three texts to the holder. They pile up
  // until IterUnlock, and those of earlier steps remain readable until then.
  Hand(it->locked, e.nameSpace, nameSpace, nameSpaceLength);
  Hand(it->locked, e.path, path, pathLength);
  if (e.hasValue) Hand(it->locked, e.value, value, valueLength);
  return nullptr;
}

// Passes over the one entry that IterNext would return next. At the end it does nothing and still
// succeeds.
TesselErr IterSkip(MorvaObj iterator, uint32_t) {
  IterObj* it = Iter(iterator);
  if (!it) return NewError("invalid argument", 4);
  if (it->next < it->entries.size()) ++it->next;
  return nullptr;
}

// Frees the texts but leaves the position, so a loop can unlock after each step and go on.
TesselErr IterUnlock(MorvaObj iterator, uint32_t) {
  if (IterObj* it = Iter(iterator)) it->locked.clear();
  return nullptr;
}

// ---- "ZMorvaUtils_StaticInterface" ----

bool IsSeparator(char c) { return c == ',' || c == ';'; }

// Cuts blanks, tabs and line ends from both ends.
std::string Trim(const std::string& text) {
  const char* space = " \t\r\n";
  const size_t first = text.find_first_not_of(space);
  // A text of nothing but white space must leave here: substr would throw for a start of npos.
  if (first == std::string::npos) return {};
  // The last kept index minus the first plus 1 is the length: for a blank, ab and a blank, 2 - 1 +
  // 1 = 2.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Items split at commas and semicolons outside double quotes; a quoted item loses its quotes
// and its doubled inner quotes become single.
std::vector<std::string> SplitItems(const std::string& text) {
  // For example, a, "b;c"; "say ""hi""" gives the three items a, b;c and say "hi".
  std::vector<std::string> items;
  std::string current;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Inside quotes, two quotes in a row stand for one character, and the extra ++i skips the
      // second so that it does not close the item.
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        // The quote itself is not copied. If no closing quote follows, separators lose their
        // meaning up to the end of the text, and the rest is one item.
        quoted = !quoted;
      }
    } else if (!quoted && IsSeparator(c)) {
      items.push_back(Trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  // The last item has no separator after it and has to be stored after the loop.
  items.push_back(Trim(current));
  // Empty pieces are dropped, so a,,b or a trailing comma yields no empty array items.
  std::vector<std::string> kept;
  for (std::string& item : items)
    if (!item.empty()) kept.push_back(std::move(item));
  return kept;
}

// Splits a text and appends the items to the array, after those already there.
TesselErr SeparateArrayItems(MorvaObj object, const char* nameSpace, const char* array,
                             uint32_t options, const char* text) {
  MetaObj* m = Meta(object);
  if (!m || !nameSpace || !array || !text) return NewError("invalid argument", 4);
  if (TesselErr e = Hook("SeparateArrayItems")) return e;
  // Stops at the first item Exempi refuses; the items before it stay in the array. The unordered
  // flag is added to the caller's options so that a missing array can be created.
  for (const std::string& item : SplitItems(text))
    if (!xmp_append_array_item(m->xmp, nameSpace, array, options | kMorvaArrayUnordered,
                               item.c_str(), 0))
      return ExempiError("array item not appended");
  return nullptr;
}

// Joins the items of an array into one text that SplitItems can take apart again when the default
// separator and quote are used. An absent or empty array gives an empty text.
TesselErr CatenateArrayItems(MorvaObj object, const char* nameSpace, const char* array,
                             const char* separator, const char* quotes, uint32_t, const char** text,
                             uint32_t* length) {
  MetaObj* m = Meta(object);
  if (!m || !nameSpace || !array) return NewError("invalid argument", 4);
  if (TesselErr e = Hook("CatenateArrayItems")) return e;
  const std::string sep = separator ? separator : "; ";
  // Only the first character of quotes is used, for opening and closing alike; null or an empty
  // string means the double quote.
  const char quote = quotes && *quotes ? *quotes : '"';
  std::string joined;
  XString item;
  for (int32_t i = 1; xmp_get_array_item(m->xmp, nameSpace, array, i, item.s, nullptr); ++i) {
    std::string value = item.str();
    // Only values that SplitItems would misread are quoted. Items a and b;c become a; "b;c" with
    // the defaults.
    if (value.find_first_of(",;\"") != std::string::npos) {
      std::string q(1, quote);
      // Quotes inside the value are doubled: 5" disk becomes "5"" disk".
      for (char c : value) q += c == quote ? std::string(2, c) : std::string(1, c);
      value = q + quote;
    }
    // Tests the index and not whether joined is empty, so an empty first item still gets its
    // separator: an empty item and b give "; b".
    if (i > 1) joined += sep;
    joined += value;
  }
  // Kept with the thread's utility texts, not with the object, so UnlockUtils releases it and
  // UnlockObject does not.
  return Hand(tUtilsLocked, std::move(joined), text, length);
}

TesselErr InitializeDerivedDocument(MorvaObj, const char*, MorvaObj, int32_t) {
  return nullptr;  // nothing asks more of it until the PostScript job does
}

// Frees the calling thread's joined texts; those of the toolkit statics and of the objects have
// unlock calls of their own.
TesselErr UnlockUtils(uint32_t) {
  tUtilsLocked.clear();
  return nullptr;
}

// Stands in for each listed member that has no function here, so a caller that looks one up gets
// an error when calling it instead of a null pointer.
TesselErr NotBuilt() { return NewError("not available in this XMP toolkit", 1); }

// ---- Registration ----

struct Member {
  const char* name;
  void* proc;
};
// Drops the function's type so that different signatures fit one table. The type string registered
// with it is what tells the caller which signature to use.
#define MORVA_PROC(f) reinterpret_cast<void*>(&f)

// These strings are the keys callers look up, so their spelling matters. Too many names for the
// count fail to compile, but too few leave null pointers that RegisterAll would pass to strncmp.
const char* const kMetaStatics[kMorvaMetaStaticCount] = {
    "NewWithBuffer",         "NewWithStream",      "DumpNamespaces",   "DumpAliases",
    "DumpPropertyTraits",    "UnlockToolkit",      "GetGlobalOptions", "SetGlobalOptions",
    "RegisterNamespace",     "GetNamespacePrefix", "GetNamespaceURI",  "DeleteNamespace",
    "RegisterAlias",         "ResolveAlias",       "DeleteAlias",      "RegisterStandardAliases",
    "RegisterPropertyTraits"};

// RegisterAll walks this list, so a function paired there under a name missing here would not be
// registered. A name without a pair gets NotBuilt.
const char* const kMetaMethods[kMorvaMetaMethodCount] = {"GetProperty",
                                                         "GetArrayItem",
                                                         "GetStructField",
                                                         "GetQualifier",
                                                         "SetProperty",
                                                         "SetArrayItem",
                                                         "AppendArrayItem",
                                                         "SetStructField",
                                                         "SetQualifier",
                                                         "DeleteProperty",
                                                         "DeleteArrayItem",
                                                         "DeleteStructField",
                                                         "DeleteQualifier",
                                                         "DoesPropertyExist",
                                                         "DoesArrayItemExist",
                                                         "DoesStructFieldExist",
                                                         "DoesQualifierExist",
                                                         "GetLocalizedText",
                                                         "SetLocalizedText",
                                                         "GetProperty_Bool",
                                                         "GetProperty_Int",
                                                         "GetProperty_Float",
                                                         "GetProperty_Date",
                                                         "SetProperty_Bool",
                                                         "SetProperty_Int",
                                                         "SetProperty_Float",
                                                         "SetProperty_Date",
                                                         "DumpObject",
                                                         "Clone",
                                                         "CountArrayItems",
                                                         "MarkStaleProperties",
                                                         "UnlockObject",
                                                         "GetObjectName",
                                                         "SetObjectName",
                                                         "GetObjectOptions",
                                                         "SetObjectOptions",
                                                         "ParseFromBuffer",
                                                         "ParseFromStream",
                                                         "SerializeToBuffer",
                                                         "SerializeToStream"};

// Follows the same rule: to supply another utility, add its pair in RegisterAll under exactly the
// name used here.
const char* const kUtils[kMorvaUtilsStaticCount] = {"ComposeArrayItemPath",
                                                    "ComposeStructFieldPath",
                                                    "ComposeQualifierPath",
                                                    "ComposeLangSelector",
                                                    "ComposeFieldSelector",
                                                    "ConvertFromBool",
                                                    "ConvertFromInt",
                                                    "ConvertFromFloat",
                                                    "ConvertFromDate",
                                                    "ConvertToBool",
                                                    "ConvertToInt",
                                                    "ConvertToFloat",
                                                    "ConvertToDate",
                                                    "CurrentDateTime",
                                                    "SetTimeZone",
                                                    "ConvertToUTCTime",
                                                    "ConvertToLocalTime",
                                                    "CompareDateTime",
                                                    "CatenateArrayItems",
                                                    "SeparateArrayItems",
                                                    "RemoveProperties",
                                                    "AppendProperties",
                                                    "DuplicateSubtree",
                                                    "CollectMultiFileXMP",
                                                    "DistributeMultiFileXMP",
                                                    "IsPropertyMultiValued",
                                                    "GetDateRange",
                                                    "GetMergedListPath",
                                                    "SetAppName",
                                                    "SetMIMEMapping",
                                                    "OpenWorkingDocument",
                                                    "InitializeNewDocument",
                                                    "InitializeDerivedDocument",
                                                    "SaveWorkingDocument",
                                                    "ClearManifest",
                                                    "AddEmbeddedDocument",
                                                    "RemoveEmbeddedDocument",
                                                    "UpdateEmbeddedDocument",
                                                    "GetMainPacket",
                                                    "UpdateMainPacket",
                                                    "HasContainedDoc",
                                                    "EncodeToBase64",
                                                    "DecodeFromBase64",
                                                    "UnlockUtils"};

// Picks the function paired with a name, comparing the characters, and falls back to NotBuilt.
void* Answered(const char* name, std::initializer_list<Member> answered) {
  for (const Member& m : answered)
    if (std::strcmp(m.name, name) == 0) return m.proc;
  return MORVA_PROC(NotBuilt);
}

// Registers the members of all five interfaces. It runs with the state lock held, which is why it
// gets the procs as an argument instead of calling Procs.
bool RegisterAll(const BinderProcs& p) {
  auto reg = [&p](const char* interfaceName, const char* member, const std::string& type,
                  void* proc) {
    return p.registerProc(interfaceName, member, type.c_str(), proc) != 0;
  };
  // Once a registration fails, ok && skips the remaining ones. Those already made stay, and the
  // caller has to undo them.
  bool ok = true;
  for (const char* m : kMetaStatics) {
    // Members that start with New create objects and get another ending: NewWithBuffer becomes
    // MorvaMeta_NewWithBuffer_Ctor, UnlockToolkit becomes MorvaMeta_UnlockToolkit_Static.
    const std::string type = std::strncmp(m, "New", 3) == 0
                                 ? std::string("MorvaMeta_") + m + "_Ctor"
                                 : std::string("MorvaMeta_") + m + "_Static";
    ok = ok && reg(kMorvaMetaStaticName, m, type,
                   Answered(m, {{"NewWithBuffer", MORVA_PROC(NewWithBuffer)},
                                {"UnlockToolkit", MORVA_PROC(UnlockToolkit)},
                                {"RegisterNamespace", MORVA_PROC(RegisterNamespace)},
                                {"GetNamespacePrefix", MORVA_PROC(GetNamespacePrefix)}}));
  }
  for (const char* m : kMetaMethods)
    ok = ok && reg(kMorvaMetaImplName, m, std::string("MorvaMeta_") + m + "_Method",
                   Answered(m, {{"GetProperty", MORVA_PROC(GetProperty)},
                                {"GetProperty_Date", MORVA_PROC(GetPropertyDate)},
                                {"SetProperty", MORVA_PROC(SetProperty)},
                                {"SetProperty_Date", MORVA_PROC(SetPropertyDate)},
                                {"DeleteProperty", MORVA_PROC(DeleteProperty)},
                                {"DoesPropertyExist", MORVA_PROC(DoesPropertyExist)},
                                {"AppendArrayItem", MORVA_PROC(AppendArrayItem)},
                                {"GetArrayItem", MORVA_PROC(GetArrayItem)},
                                {"CountArrayItems", MORVA_PROC(CountArrayItems)},
                                {"UnlockObject", MORVA_PROC(UnlockObject)},
                                {"SerializeToBuffer", MORVA_PROC(SerializeToBuffer)}}));
  // The iterator types are written out because they do not follow from the member names:
  // NewFuncObj goes with NewObjIter, NewFuncNoObj with NewTableIter.
  ok = ok && reg(kMorvaIteratorStaticName, "NewFuncObj", "MorvaIterator_NewObjIter_Ctor",
                 MORVA_PROC(NewObjIter));
  ok = ok && reg(kMorvaIteratorStaticName, "NewFuncNoObj", "MorvaIterator_NewTableIter_Ctor",
                 MORVA_PROC(NotBuilt));
  ok = ok && reg(kMorvaIteratorImplName, "Next", "MorvaIterator_Next_Method", MORVA_PROC(IterNext));
  ok = ok && reg(kMorvaIteratorImplName, "Skip", "MorvaIterator_Skip_Method", MORVA_PROC(IterSkip));
  ok = ok &&
       reg(kMorvaIteratorImplName, "Unlock", "MorvaIterator_Unlock_Method", MORVA_PROC(IterUnlock));
  for (const char* m : kUtils)
    ok =
        ok && reg(kMorvaUtilsStaticName, m, std::string("MorvaUtils_") + m + "_Static",
                  Answered(m, {{"CatenateArrayItems", MORVA_PROC(CatenateArrayItems)},
                               {"SeparateArrayItems", MORVA_PROC(SeparateArrayItems)},
                               {"InitializeDerivedDocument", MORVA_PROC(InitializeDerivedDocument)},
                               {"UnlockUtils", MORVA_PROC(UnlockUtils)}}));
  return ok;
}

// Works by interface name, so it needs no record of the members and serves both the normal stop
// and a RegisterAll that broke off halfway.
void UnregisterAll(const BinderProcs& p) {
  for (const char* name : {kMorvaMetaStaticName, kMorvaIteratorStaticName, kMorvaUtilsStaticName,
                           kMorvaMetaImplName, kMorvaIteratorImplName})
    p.unregisterProc(name);
}

// Looks a function up in the binder and casts it to Proc. Nothing checks that the type string and
// Proc agree, so the two must be changed together.
template <class Proc>
Proc Get(TesselGetProcFn g, const char* interfaceName, const char* member, const char* type) {
  return reinterpret_cast<Proc>(g(interfaceName, member, type));
}

}  // namespace

// Starts the toolkit, or counts one more user if it is running; the later calls ignore their
// binder argument. Returns 1 on success. outError is set only when Exempi is unavailable or fails
// to start; other failures return 0 and leave it at 0.
int32_t MorvaXMPInitialize(TesselGetProcFn binderContext, int32_t, int32_t* outError) {
  if (outError) *outError = 0;
  State& s = TheState();
  // Held to the end, so two threads starting together cannot both do the setup.
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.depth > 0) {
    ++s.depth;
    return 1;
  }
  if (!binderContext) return 0;
  // Collected in a local first, so a binder that lacks one of the functions leaves the shared
  // state unchanged.
  BinderProcs p;
  TesselGetProcFn g = binderContext;
  p.getProc = g;
  p.registerProc = Get<TesselRegisterProcAddressProc>(g, "Tessel", "TesselRegisterProcAddress",
                                                      "TesselRegisterProcAddress");
  p.unregisterProc = Get<TesselUnregisterInterfaceProc>(g, "Tessel", "TesselUnregisterInterface",
                                                        "TesselUnregisterInterface");
  const char* c = "TesselContainerInterface";
  p.newContainer =
      Get<TesselNewFullContainerV5Proc>(g, c, "NewFullContainer", "TesselNewFullContainerV5Proc");
  p.primaryOffset = Get<TesselGetOffsetToPrimaryInstProc>(g, c, "GetOffsetToPrimaryInstance",
                                                          "TesselGetOffsetToPrimaryInstProc");
  p.newError = Get<TesselNewErrorProc>(g, "TesselErrorInterface", "NewError", "TesselNewErrorProc");
  if (!p.registerProc || !p.unregisterProc || !p.newContainer || !p.primaryOffset || !p.newError)
    return 0;
  // Checked before xmp_init, when nothing has been started or registered that would need undoing.
  if (!MorvaExempi()) {
    if (outError) *outError = XMPErr_Unavailable;
    return 0;
  }
  if (!xmp_init()) {
    if (outError) *outError = xmp_get_error();
    return 0;
  }
  s.procs = p;
  if (!RegisterAll(p)) {
    // Undoes the steps in reverse order. The depth is still 0, so a later call starts from the
    // beginning.
    UnregisterAll(p);
    s.procs = BinderProcs{};
    xmp_terminate();
    return 0;
  }
  s.depth = 1;
  return 1;
}

// Ends one start. After two starts the first call only lowers the depth to 1, and the second shuts
// down; both return 1. A call without a matching start returns 0 and does nothing.
int32_t MorvaXMPTerminate() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.depth == 0) return 0;
  if (--s.depth > 0) return 1;
  // The binder may be stopped already; then its registry went with it.
  if (TesselGetGetProc()) UnregisterAll(s.procs);
  // Comes after the members are unregistered, so the binder no longer offers functions that need
  // Exempi once it has stopped.
  xmp_terminate();
  return 1;
}

// Makes a member fail until the hooks are cleared. The name must be the one its function passes to
// Hook, such as NewFuncObj for NewObjIter, and must not be null; naming it twice has no further
// effect.
void MorvaXMPTestFailMember(const char* member) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.failing.insert(member);
}

// Clears all forced failures at once and leaves the live objects alone.
void MorvaXMPTestClearHooks() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.failing.clear();
}

// Counts XMP objects and iterators together. A test can compare the number before and after its
// work to find containers that were not released.
int32_t MorvaXMPTestLiveObjects() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<int32_t>(s.live.size());
}
