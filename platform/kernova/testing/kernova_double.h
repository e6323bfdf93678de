// A font engine for tests: answers the fourteen named interfaces of the engine through a get-proc
// function laid over the binder stand-in's, with counted objects of its own. Any interface or
// member can be left out, "AddRef" can refuse, and taking an interface away raises the binder's
// unregister count as an unloading engine would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernova/kernova.h"

namespace kernova_double {

enum class Kind { FontDict, FontSet, Family, CMap, Text, TextList, Encoding, Generator, Other };

struct Object {
  Kind kind;
  int32_t refs;
  std::string name;
  std::vector<uint8_t> data;  // what a font dict was made of
  KVObject lent = nullptr;    // a family's font
};

// The get-proc function to bind with.
void* GetProc(const char* interfaceName, const char* member, const char* procType);

// Forgets every object, omission and count.
void Reset();
void Omit(const std::string& interfaceName, const std::string& member = "");
// Takes an interface away (unregister count raised) or gives it back.
void Remove(const std::string& interfaceName);
void Restore(const std::string& interfaceName);
void RefuseAddRef(bool refuse);
// Answers "interface/member" with the test's own proc (of the member's type) until the reset.
void Answer(const std::string& key, void* proc);
template <class P>
void Answer(const std::string& key, P proc) {
  Answer(key, reinterpret_cast<void*>(proc));
}

// A new object with one reference.
KVObject New(Kind kind, const std::string& name = "");
Object* Find(KVObject object);
int32_t Refs(KVObject object);
int32_t Live();
// Calls of "interface/member" since the reset, and the times each interface was asked for.
int32_t Calls(const std::string& key);
int32_t Asks(const std::string& interfaceName);
// Font dicts made by "NewFont" fail with an error when the data store gave fewer bytes.
void SetMinimumFontBytes(size_t bytes);

}  // namespace kernova_double
