// Exempi, opened when the toolkit starts: a job reads metadata only for some documents, and
// loading Exempi with the library cost every process its pages, relocations and start-up.
// Every Exempi function the stand-in calls goes through the table below; the macros keep the
// call sites as Exempi spells them.
#pragma once

#include <exempi/xmp.h>
#include <exempi/xmperrors.h>

#define MORVAXMP_EXEMPI_FUNCTIONS(X) \
  X(xmp_append_array_item)           \
  X(xmp_delete_property)             \
  X(xmp_free)                        \
  X(xmp_get_array_item)              \
  X(xmp_get_error)                   \
  X(xmp_get_property)                \
  X(xmp_get_property_date)           \
  X(xmp_has_property)                \
  X(xmp_init)                        \
  X(xmp_iterator_free)               \
  X(xmp_iterator_new)                \
  X(xmp_iterator_next)               \
  X(xmp_namespace_prefix)            \
  X(xmp_new)                         \
  X(xmp_new_empty)                   \
  X(xmp_register_namespace)          \
  X(xmp_serialize_and_format)        \
  X(xmp_set_property)                \
  X(xmp_set_property_date)           \
  X(xmp_string_cstr)                 \
  X(xmp_string_free)                 \
  X(xmp_string_new)                  \
  X(xmp_terminate)                   \
  /* the list ends here */

struct MorvaExempiEntries {
#define MORVAXMP_EXEMPI_MEMBER(name) decltype(&::name) fn_##name = nullptr;
  MORVAXMP_EXEMPI_FUNCTIONS(MORVAXMP_EXEMPI_MEMBER)
#undef MORVAXMP_EXEMPI_MEMBER
};

// The table, opened and resolved on the first call; null when Exempi cannot be opened.
const MorvaExempiEntries* MorvaExempi();

// The table member of a function (the name is pasted, so a macro of its own does not expand);
// reached only after MorvaExempi() answered a table, which the toolkit's start checks.
#define MORVAXMP_EXEMPI_CALL(name) (MorvaExempi()->fn_##name)
#define xmp_append_array_item MORVAXMP_EXEMPI_CALL(xmp_append_array_item)
#define xmp_delete_property MORVAXMP_EXEMPI_CALL(xmp_delete_property)
#define xmp_free MORVAXMP_EXEMPI_CALL(xmp_free)
#define xmp_get_array_item MORVAXMP_EXEMPI_CALL(xmp_get_array_item)
#define xmp_get_error MORVAXMP_EXEMPI_CALL(xmp_get_error)
#define xmp_get_property MORVAXMP_EXEMPI_CALL(xmp_get_property)
#define xmp_get_property_date MORVAXMP_EXEMPI_CALL(xmp_get_property_date)
#define xmp_has_property MORVAXMP_EXEMPI_CALL(xmp_has_property)
#define xmp_init MORVAXMP_EXEMPI_CALL(xmp_init)
#define xmp_iterator_free MORVAXMP_EXEMPI_CALL(xmp_iterator_free)
#define xmp_iterator_new MORVAXMP_EXEMPI_CALL(xmp_iterator_new)
#define xmp_iterator_next MORVAXMP_EXEMPI_CALL(xmp_iterator_next)
#define xmp_namespace_prefix MORVAXMP_EXEMPI_CALL(xmp_namespace_prefix)
#define xmp_new MORVAXMP_EXEMPI_CALL(xmp_new)
#define xmp_new_empty MORVAXMP_EXEMPI_CALL(xmp_new_empty)
#define xmp_register_namespace MORVAXMP_EXEMPI_CALL(xmp_register_namespace)
#define xmp_serialize_and_format MORVAXMP_EXEMPI_CALL(xmp_serialize_and_format)
#define xmp_set_property MORVAXMP_EXEMPI_CALL(xmp_set_property)
#define xmp_set_property_date MORVAXMP_EXEMPI_CALL(xmp_set_property_date)
#define xmp_string_cstr MORVAXMP_EXEMPI_CALL(xmp_string_cstr)
#define xmp_string_free MORVAXMP_EXEMPI_CALL(xmp_string_free)
#define xmp_string_new MORVAXMP_EXEMPI_CALL(xmp_string_new)
#define xmp_terminate MORVAXMP_EXEMPI_CALL(xmp_terminate)
