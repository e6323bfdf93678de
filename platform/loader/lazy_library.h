// Libraries opened on first use, so that a process that never needs one does not map it (most
// jobs use none of them). Each table of entry points is filled once, the first time it is asked
// for; its library then stays open for the process, since the table points into it.
#pragma once

#include <dlfcn.h>

#include <mutex>

// Sets slot to the library's symbol name; true when it was found.
template <class Fn>
bool LazyLibraryResolve(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(dlsym(library, name));
  return slot != nullptr;
}

// The table that fill(library, table) completes from the library soname, opened once per table;
// null when the library cannot be opened or fill misses an entry. Each caller's fill is a type of
// its own, so each caller has a table of its own.
template <class Table, class Fill>
const Table* LazyLibraryTable(const char* soname, Fill fill) {
  static Table table;
  static const Table* answer = nullptr;
  static std::once_flag once;
  std::call_once(once, [&] {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library && fill(library, table)) answer = &table;
  });
  return answer;
}
