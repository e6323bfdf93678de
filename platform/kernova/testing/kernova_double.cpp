// The test font engine: counted objects in a map, the procs the library calls, and a get-proc
// function that answers the engine's interfaces and passes everything else to the stand-in.
#include "platform/kernova/testing/kernova_double.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/kernova/kernova_store.h"

namespace kernova_double {
namespace {

// Answers the engine's interfaces from a table of procs and backs them with counted objects, all
// in one process-wide state. GetProc looks at the interface name first: an engine interface is
// answered here, after the removals, omissions and test procs have been consulted, and other names
// go on to the binder. The procs note their call under "interface/member", look up objects by
// handle and create new ones through New. Tests steer and read the same state through the public
// functions at the end, so Reset must run between tests that compare counts. The lock is recursive
// because code that holds it calls Find, which takes it again.
struct State {
  std::recursive_mutex lock;
  std::map<KVObject, std::unique_ptr<Object>> objects;
  std::set<std::string> omitted;  // "interface/member" or "interface/"
  // Whole interfaces taken away by Remove. Kept apart from the omissions so that Restore can give
  // an interface back while its omitted members stay omitted.
  std::set<std::string> removed;
  std::map<std::string, int32_t> calls;
  // Keyed by the interface alone, unlike the calls, which are keyed by "interface/member".
  std::map<std::string, int32_t> asks;
  bool refuseAddRef = false;
  // Zero turns the size check in NewFont off, so even an empty store makes a font.
  size_t minimumFontBytes = 0;
  std::map<std::string, void*> answers;  // a test's own procs
};

// A function-local static is built at first use, so the state is ready however early a test or the
// library asks for a proc.
State& S() {
  static State state;
  return state;
}

// The map starts a new key at zero, so the first call of a proc reads as 1.
void Count(const char* key) {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  ++S().calls[key];
}

// The error is made by the binder's own proc, so the library can read and release it like any
// other. Without that proc the answer is null.
TesselErr NewError(const char* message) {
  auto make = reinterpret_cast<TesselNewErrorProc>(
      TesselGetProcAddress("TesselErrorInterface", "NewError", "TesselNewErrorProc"));
  return make ? make(message, "KV", 1, 0, 0) : nullptr;
}

// Creators: a new object of the kind into *out.
TesselErr Make(KVObject* out, Kind kind, const char* key, const std::string& name = "") {
  Count(key);
  *out = New(kind, name);
  return nullptr;
}

// An unknown handle reads as an empty name, the same as an object made without one. The text
// belongs to the object and ends with it.
const char* NameOf(KVObject object) {
  Object* o = Find(object);
  return o ? o->name.c_str() : "";
}

// ---- Base ----
int32_t BaseAddRef(KVObject object) {
  // Counted before the refusal is looked at, so a refused attempt shows in Calls as well.
  Count("KVBaseInterface/AddRef");
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  Object* o = Find(object);
  if (!o || S().refuseAddRef) return 0;
  ++o->refs;
  return 1;
}

// The last release erases the map entry and so destroys the object: with two references the first
// call leaves one, the second removes it. A handle that is not in the table is counted but
// otherwise ignored.
void BaseRelease(KVObject object) {
  Count("KVBaseInterface/Release");
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  auto it = S().objects.find(object);
  if (it == S().objects.end()) return;
  if (--it->second->refs == 0) S().objects.erase(it);
}

// ---- Texts ----
TesselErr NewText(KVObject, void*, int32_t, int32_t, KVObject* out) {
  return Make(out, Kind::Text, "KVNewTextInterface/NewText");
}
// The three text creators give the same kind of object and differ just in the key they count,
// which is how a test tells which one the library chose.
TesselErr NewCPText(KVObject, void*, int32_t, int32_t, KVObject* out) {
  return Make(out, Kind::Text, "KVNewTextInterface/NewCPText");
}
TesselErr NewFontInstText(KVObject, void*, int32_t, int32_t, KVObject* out) {
  return Make(out, Kind::Text, "KVNewTextInterface/NewFontInstText");
}
TesselErr NewTextList(KVObject, void*, int32_t, KVObject* out) {
  return Make(out, Kind::TextList, "KVNewTextListInterface/NewTextList");
}
TesselErr NewEmptyTextList(KVObject* out) {
  return Make(out, Kind::TextList, "KVNewTextListInterface/NewEmptyTextList");
}

// ---- Font dicts ----
TesselErr NewFont(KVObject* out, TesselContainer store, KVObject, KVObject, int32_t) {
  // Counted before the store is read, so failed attempts are included.
  Count("KVFontDictInterface/NewFont");
  std::vector<uint8_t> bytes;
  // The size is compared only after a successful read. With a minimum of 100, a store of 99 bytes
  // gives an error and one of 100 makes a font; on the error path the out handle is not written.
  if (!kernova::ReadDataStore(&TesselGetProcAddress, store, bytes) ||
      bytes.size() < S().minimumFontBytes)
    return NewError("not a font");
  *out = New(Kind::FontDict, "FromStore");
  // The bytes move into the object so that a test can compare what came through the store. Find
  // cannot miss here, as New has just entered the handle.
  Find(*out)->data = std::move(bytes);
  return nullptr;
}
TesselErr NewFauxFont(KVObject* out, KVObject, KVObject) {
  return Make(out, Kind::FontDict, "KVFontDictInterface/NewFauxFont", "Faux");
}
// The name records the boldness: a base called "Sans" gives "Sans,Bold" for 0.5 and plain "Sans"
// for zero or less.
TesselErr NewSyntheticFont(KVObject* out, KVObject base, float boldness, float, int32_t) {
  return Make(out, Kind::FontDict, "KVFontDictInterface/NewSyntheticFont",
              std::string(NameOf(base)) + (boldness > 0 ? ",Bold" : ""));
}
TesselErr NewCompositeFont(KVObject* out, KVObject, KVObject, int32_t) {
  return Make(out, Kind::FontDict, "KVFontDictInterface/NewCompositeFont", "Composite");
}
// Only the name is carried over; the copy's data stays empty.
TesselErr NewCopiedFont(KVObject* out, KVObject font, KVObject) {
  return Make(out, Kind::FontDict, "KVFontDictInterface/NewCopiedFont", NameOf(font));
}
TesselErr GetFontName(KVObject font, TesselAtom* out) {
  Count("KVFontDictInterface/GetFontName");
  *out = TesselStringAtomNew(NameOf(font));
  return nullptr;
}
// Shared body of the four name getters, which pass their own key to be counted. An unknown or
// unnamed font gives an error and leaves the buffer and the success flag as they were. A null
// buffer or a size of zero or less still succeeds, with nothing written.
TesselErr NameText(const char* key, KVObject font, char* buffer, int32_t size, uint8_t* success) {
  Count(key);
  const std::string name = NameOf(font);
  if (name.empty()) return NewError("no name");
  if (buffer && size > 0) {
    // strncpy adds no terminator when it cuts a name short, so the last byte is set by hand:
    // "Composite" into a buffer of 5 becomes "Comp" and a zero.
    std::strncpy(buffer, name.c_str(), static_cast<size_t>(size) - 1);
    buffer[size - 1] = 0;
  }
  *success = 1;
  return nullptr;
}
TesselErr GetFamilyName(KVObject font, char* buffer, int32_t size, uint8_t, uint8_t* success) {
  return NameText("KVFontDictInterface/GetFamilyName", font, buffer, size, success);
}
TesselErr GetStyleName(KVObject font, char* buffer, int32_t size, uint8_t, uint8_t* success) {
  return NameText("KVFontDictInterface/GetStyleName", font, buffer, size, success);
}
TesselErr GetFullName(KVObject font, char* buffer, int32_t size, uint8_t, uint8_t* success) {
  return NameText("KVFontDictInterface/GetFullName", font, buffer, size, success);
}
TesselErr GetPlatformMenuName(KVObject font, int32_t, int32_t, char* buffer, int32_t size,
                              uint8_t* success) {
  return NameText("KVFontDictInterface/GetPlatformMenuName", font, buffer, size, success);
}
// Font dicts whose name holds a '-' are CID fonts of registry and ordering around it.
TesselErr GetROS(KVObject font, TesselAtom* registry, TesselAtom* ordering, int32_t* supplement,
                 uint8_t* has) {
  Count("KVFontDictInterface/GetROS");
  // The split is at the first dash, so "A-B-C" gives registry "A" and ordering "B-C".
  const std::string name = NameOf(font);
  const size_t dash = name.find('-');
  *has = dash != std::string::npos;
  // Without a dash the call succeeds and the registry, ordering and supplement are left unwritten,
  // so a caller has to look at the flag first.
  if (!*has) return nullptr;
  *registry = TesselStringAtomNew(name.substr(0, dash).c_str());
  *ordering = TesselStringAtomNew(name.substr(dash + 1).c_str());
  *supplement = 6;
  return nullptr;
}
// The component's name tells where it came from: number 2 of "Composite" is "Composite#2". The
// number is not checked against a range, and each call makes a new object.
TesselErr GetNthComposedComponent(KVObject font, int32_t n, KVObject* out) {
  return Make(out, Kind::FontDict, "KVFontDictInterface/GetNthComposedComponent",
              std::string(NameOf(font)) + "#" + std::to_string(n));
}
// Fails on every call, which lets tests follow the library's error path.
TesselErr StreamForPDF(KVObject, void*, const int32_t*, int32_t, const char*, uint8_t, const float*,
                       int32_t) {
  Count("KVFontDictInterface/StreamForPDF");
  return NewError("cannot stream");
}
// Succeeds without tying the fonts together; neither reference count changes.
TesselErr ComponentFontsAdd(KVObject, KVObject, const float*, KVObject) {
  Count("KVFontDictInterface/ComponentFontsAdd");
  return nullptr;
}

// ---- Encodings, generators ----
TesselErr EncodingFromPreDef(KVObject* out, int32_t) {
  return Make(out, Kind::Encoding, "KVEncodingInterface/NewFromPreDefEncoding");
}
// The encoding takes no reference to the CMap, so the CMap's count is the same before and after.
TesselErr EncodingFromCMap(KVObject* out, KVObject) {
  return Make(out, Kind::Encoding, "KVEncodingInterface/NewFromKVCMap");
}
TesselErr EncodingFromGlyphNames(KVObject* out, const char* const*, int32_t, uint8_t) {
  return Make(out, Kind::Encoding, "KVEncodingInterface/NewFromGlyphNames");
}
TesselErr EncodingFromCodePage(KVObject* out, int32_t) {
  return Make(out, Kind::Encoding, "KVEncodingInterface/NewFromCodePage");
}
TesselErr EncodingFromcmap(KVObject* out, int32_t, int32_t, int32_t, int32_t) {
  return Make(out, Kind::Encoding, "KVEncodingInterface/NewFromcmap");
}
TesselErr EncodingInstance(KVObject* out, KVObject, uint8_t, const char* const*, uint8_t, int32_t,
                           int32_t, int32_t, int32_t, uint8_t) {
  return Make(out, Kind::Encoding, "KVEncodingInterface/NewEncodingInstance");
}
TesselErr NewGenerator(KVObject* out, void*, int32_t) {
  return Make(out, Kind::Generator, "KVPSFontGeneratorInterface/NewPSFontGenerator");
}

// ---- Font sets and families ----
TesselErr FontSetNew(KVObject* out, uint8_t) {
  return Make(out, Kind::FontSet, "KVFontSetInterface/NewProc");
}
// Nothing is stored in the set and the font gains no reference.
TesselErr AddFont(KVObject, KVObject, uint8_t) {
  Count("KVFontSetInterface/AddFont");
  return nullptr;
}
// Membership is not recorded, so the answer depends on the handle alone: a live object succeeds, a
// released or unknown one gives an error.
TesselErr RemoveFont(KVObject, KVObject font) {
  Count("KVFontSetInterface/RemoveFont");
  return Find(font) ? nullptr : NewError("not in the set");
}
// Every name is found. The result is a new font dict with one reference for the caller, and the
// matched name repeats the one asked for; a null name becomes empty. A test that needs a miss
// supplies its own proc through Answer.
TesselErr FindFontSimple(KVObject, const char* name, int32_t, KVObject* font, TesselAtom* matched) {
  Count("KVFontSetInterface/FindFontSimple");
  *font = New(Kind::FontDict, name ? name : "");
  *matched = TesselStringAtomNew(name ? name : "");
  return nullptr;
}
TesselErr FindFont(KVObject, const void* search, KVObject* font, TesselAtom* matched) {
  Count("KVFontSetInterface/FindFont");
  // The search argument is read as a C string, so callers in tests must pass plain text here.
  const char* name = static_cast<const char*>(search);
  *font = New(Kind::FontDict, name ? name : "");
  *matched = TesselStringAtomNew(name ? name : "");
  return nullptr;
}
// The prefix shows that the lookup went by identifier: "42" gives a font named "ID42".
TesselErr FindFontByID(KVObject, const char* id, KVObject* font, int32_t) {
  Count("KVFontSetInterface/FindFontByID");
  *font = New(Kind::FontDict, std::string("ID") + (id ? id : ""));
  return nullptr;
}
TesselErr FindCMap(KVObject, const char* name, KVObject* cmap, int32_t) {
  Count("KVFontSetInterface/FindCMap");
  *cmap = New(Kind::CMap, name ? name : "");
  return nullptr;
}
TesselErr AddDirectories(KVObject, int32_t, const char* const*, const char* const*, int32_t,
                         int32_t) {
  Count("KVFontSetInterface/AddDirectories");
  return nullptr;
}
// The family lends its font: no reference goes with it.
TesselErr FamilyGetNthFont(KVObject family, int32_t, KVObject* out) {
  Count("KVFamilyInterface/GetNthFont");
  // An unknown family, or one with nothing lent, gives null without an error.
  Object* f = Find(family);
  *out = f ? f->lent : nullptr;
  return nullptr;
}

// Members the library may ask for but no test calls.
void Unexpected() { Count("unexpected"); }

// The proc's type is lost in the cast, so the caller must cast back to exactly the member's type
// before calling.
template <class P>
void* Raw(P proc) {
  return reinterpret_cast<void*>(proc);
}

// Keys must be spelled as GetProc joins them, interface, slash, member. A member with no entry
// here is answered with Unexpected.
const std::map<std::string, void*>& Implemented() {
  static const std::map<std::string, void*> procs = {
      {"KVBaseInterface/AddRef", Raw(&BaseAddRef)},
      {"KVBaseInterface/Release", Raw(&BaseRelease)},
      {"KVNewTextInterface/NewText", Raw(&NewText)},
      {"KVNewTextInterface/NewCPText", Raw(&NewCPText)},
      {"KVNewTextInterface/NewFontInstText", Raw(&NewFontInstText)},
      {"KVNewTextListInterface/NewTextList", Raw(&NewTextList)},
      {"KVNewTextListInterface/NewEmptyTextList", Raw(&NewEmptyTextList)},
      {"KVFontDictInterface/NewFont", Raw(&NewFont)},
      {"KVFontDictInterface/NewFauxFont", Raw(&NewFauxFont)},
      {"KVFontDictInterface/NewSyntheticFont", Raw(&NewSyntheticFont)},
      {"KVFontDictInterface/NewCompositeFont", Raw(&NewCompositeFont)},
      {"KVFontDictInterface/NewCopiedFont", Raw(&NewCopiedFont)},
      {"KVFontDictInterface/GetFontName", Raw(&GetFontName)},
      {"KVFontDictInterface/GetFamilyName", Raw(&GetFamilyName)},
      {"KVFontDictInterface/GetStyleName", Raw(&GetStyleName)},
      {"KVFontDictInterface/GetFullName", Raw(&GetFullName)},
      {"KVFontDictInterface/GetPlatformMenuName", Raw(&GetPlatformMenuName)},
      {"KVFontDictInterface/GetROS", Raw(&GetROS)},
      {"KVFontDictInterface/GetNthComposedComponent", Raw(&GetNthComposedComponent)},
      {"KVFontDictInterface/StreamForPDF", Raw(&StreamForPDF)},
      {"KVFontDictInterface/ComponentFontsAdd", Raw(&ComponentFontsAdd)},
      {"KVEncodingInterface/NewFromPreDefEncoding", Raw(&EncodingFromPreDef)},
      {"KVEncodingInterface/NewFromKVCMap", Raw(&EncodingFromCMap)},
      {"KVEncodingInterface/NewFromGlyphNames", Raw(&EncodingFromGlyphNames)},
      {"KVEncodingInterface/NewFromCodePage", Raw(&EncodingFromCodePage)},
      {"KVEncodingInterface/NewFromcmap", Raw(&EncodingFromcmap)},
      {"KVEncodingInterface/NewEncodingInstance", Raw(&EncodingInstance)},
      {"KVPSFontGeneratorInterface/NewPSFontGenerator", Raw(&NewGenerator)},
      {"KVFontSetInterface/NewProc", Raw(&FontSetNew)},
      {"KVFontSetInterface/AddFont", Raw(&AddFont)},
      {"KVFontSetInterface/RemoveFont", Raw(&RemoveFont)},
      {"KVFontSetInterface/FindFontSimple", Raw(&FindFontSimple)},
      {"KVFontSetInterface/FindFont", Raw(&FindFont)},
      {"KVFontSetInterface/FindFontByID", Raw(&FindFontByID)},
      {"KVFontSetInterface/FindCMap", Raw(&FindCMap)},
      {"KVFontSetInterface/AddDirectories", Raw(&AddDirectories)},
      {"KVFamilyInterface/GetNthFont", Raw(&FamilyGetNthFont)},
  };
  return procs;
}

// Decides who answers a name. Procs listed in Implemented are reached only if their interface is
// in this set as well; otherwise the request goes to the binder.
const std::set<std::string>& EngineInterfaces() {
  static const std::set<std::string> names = {
      "KVNewTextInterface",         "KVNewTextListInterface",   "KVBaseInterface",
      "KVFontDictInterface",        "KVCMapInterface",          "KVEncodingInterface",
      "KVFontSetInterface",         "KVFamilyInterface",        "KVFamilyListInterface",
      "KVPSFontGeneratorInterface", "KVFontInstanceInterface",  "KVTranslatorInterface",
      "KVGlyphAccessInterface",     "KVRasterWarningInterface",
  };
  return names;
}

}  // namespace

void* GetProc(const char* interfaceName, const char* member, const char* procType) {
  if (!interfaceName || !member) return nullptr;
  const std::string name = interfaceName;
  // Passed on before the lock is taken and before anything is counted, so Asks stays zero for the
  // binder's interfaces.
  if (!EngineInterfaces().count(name)) return TesselGetProcAddress(interfaceName, member, procType);
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  // Raised before the removal check, so asking for a missing interface counts too.
  ++S().asks[name];
  const std::string key = name + "/" + member;
  // The key with nothing after the slash is what Omit stores when no member is given, and it hides
  // the whole interface.
  if (S().removed.count(name) || S().omitted.count(name + "/") || S().omitted.count(key))
    return nullptr;
  // Looked up after the omissions, so an omitted member stays missing even if a test has supplied
  // a proc for it.
  if (auto own = S().answers.find(key); own != S().answers.end()) return own->second;
  auto it = Implemented().find(key);
  // A non-null answer makes the interface look complete to the library, and a call to such a
  // member shows up under "unexpected".
  return it != Implemented().end() ? it->second : Raw(&Unexpected);
}

// Objects are destroyed whatever their counts, so handles from before the reset are no longer
// valid.
void Reset() {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  S().objects.clear();
  S().omitted.clear();
  S().removed.clear();
  S().calls.clear();
  S().asks.clear();
  S().refuseAddRef = false;
  S().minimumFontBytes = 0;
  S().answers.clear();
}

void Answer(const std::string& key, void* proc) {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  S().answers[key] = proc;
}

// An empty member stores "interface/", which GetProc takes as the whole interface.
void Omit(const std::string& interfaceName, const std::string& member) {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  S().omitted.insert(interfaceName + "/" + member);
}

void Remove(const std::string& interfaceName) {
  {
    // Marked as removed before the binder is told, so a client that asks again because of the
    // unregistering already gets null. The inner scope ends the lock before the call into the
    // binder.
    std::lock_guard<std::recursive_mutex> hold(S().lock);
    S().removed.insert(interfaceName);
  }
  TesselTestUnregisterInterface(interfaceName.c_str());
}

// Lifts the removal only; omissions stay, and the binder is not called.
void Restore(const std::string& interfaceName) {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  S().removed.erase(interfaceName);
}

void RefuseAddRef(bool refuse) {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  S().refuseAddRef = refuse;
}

KVObject New(Kind kind, const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  auto object = std::make_unique<Object>(Object{kind, 1, name, {}, nullptr});
  // The handle is the object's own address, taken before the move because the local pointer is
  // null afterwards.
  KVObject handle = object.get();
  S().objects[handle] = std::move(object);
  return handle;
}

// The pointer stays good until the object's last release or a reset.
Object* Find(KVObject object) {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  auto it = S().objects.find(object);
  return it == S().objects.end() ? nullptr : it->second.get();
}

// Zero means the object is gone, since an entry is erased when its count reaches zero.
int32_t Refs(KVObject object) {
  Object* o = Find(object);
  return o ? o->refs : 0;
}

// Compared before and after a test's work, this shows leaked objects.
int32_t Live() {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  return static_cast<int32_t>(S().objects.size());
}

int32_t Calls(const std::string& key) {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  // Uses find, not the index operator, so that reading a count adds no entry.
  auto it = S().calls.find(key);
  return it == S().calls.end() ? 0 : it->second;
}

int32_t Asks(const std::string& interfaceName) {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  auto it = S().asks.find(interfaceName);
  return it == S().asks.end() ? 0 : it->second;
}

void SetMinimumFontBytes(size_t bytes) {
  std::lock_guard<std::recursive_mutex> hold(S().lock);
  S().minimumFontBytes = bytes;
}

}  // namespace kernova_double
