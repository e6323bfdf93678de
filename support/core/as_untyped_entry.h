// Entries that a table hands out under many procedure types (the "not provided" entry, answers of
// zero for every member of a kind) take no notice of their arguments; callers call them through
// the slot's own type, as such tables are used. Clang checks the type of every call through a
// pointer in the undefined-behaviour build, so these entries carry no type signature to check.
#pragma once

#if defined(__clang__)
#define AS_UNTYPED_ENTRY __attribute__((no_sanitize("function")))
#else
#define AS_UNTYPED_ENTRY
#endif
