// Cairo, opened the first time a raster port draws: only flattening and rendering draw, so a
// process that never does is spared Cairo and what it brings (pixman, X11, xcb, fontconfig,
// libpng), their pages and relocations. Every Cairo function the stand-in calls goes through
// the table below; the macros keep the call sites as Cairo spells them.
#pragma once

#include <cairo.h>

#include <atomic>

// Lets code written with ordinary Cairo names run without binding to Cairo's symbols, by sending
// each listed function through a table of pointers. The list is expanded twice: here into the
// members of GrafonCairoEntries, and in grafon_cairo.cpp into one lookup per name. A call such as
// cairo_paint(cr) becomes a read of gGrafonCairo through GrafonCairo(), which turns to
// GrafonCairoLoad() while the pointer is null. A further function needs both an entry here and a
// redirecting macro below; the macro alone would name a member that does not exist.
#define GRAFON_CAIRO_FUNCTIONS(X)        \
  X(cairo_append_path)                   \
  X(cairo_clip_extents)                  \
  X(cairo_clip_preserve)                 \
  X(cairo_close_path)                    \
  X(cairo_copy_clip_rectangle_list)      \
  X(cairo_copy_path)                     \
  X(cairo_create)                        \
  X(cairo_curve_to)                      \
  X(cairo_destroy)                       \
  X(cairo_fill)                          \
  X(cairo_fill_extents)                  \
  X(cairo_fill_preserve)                 \
  X(cairo_get_current_point)             \
  X(cairo_get_dash)                      \
  X(cairo_get_dash_count)                \
  X(cairo_get_group_target)              \
  X(cairo_get_line_cap)                  \
  X(cairo_get_line_join)                 \
  X(cairo_get_line_width)                \
  X(cairo_get_matrix)                    \
  X(cairo_get_miter_limit)               \
  X(cairo_has_current_point)             \
  X(cairo_identity_matrix)               \
  X(cairo_format_stride_for_width)       \
  X(cairo_image_surface_create)          \
  X(cairo_image_surface_create_for_data) \
  X(cairo_image_surface_get_data)        \
  X(cairo_image_surface_get_format)      \
  X(cairo_image_surface_get_height)      \
  X(cairo_image_surface_get_stride)      \
  X(cairo_image_surface_get_width)       \
  X(cairo_line_to)                       \
  X(cairo_mask)                          \
  X(cairo_mask_surface)                  \
  X(cairo_matrix_init)                   \
  X(cairo_matrix_init_identity)          \
  X(cairo_matrix_init_scale)             \
  X(cairo_matrix_init_translate)         \
  X(cairo_matrix_invert)                 \
  X(cairo_matrix_multiply)               \
  X(cairo_move_to)                       \
  X(cairo_new_path)                      \
  X(cairo_paint)                         \
  X(cairo_paint_with_alpha)              \
  X(cairo_path_destroy)                  \
  X(cairo_pattern_add_color_stop_rgb)    \
  X(cairo_pattern_add_color_stop_rgba)   \
  X(cairo_pattern_create_for_surface)    \
  X(cairo_pattern_create_linear)         \
  X(cairo_pattern_create_radial)         \
  X(cairo_pattern_destroy)               \
  X(cairo_pattern_get_extend)            \
  X(cairo_pattern_get_matrix)            \
  X(cairo_pattern_get_surface)           \
  X(cairo_pattern_reference)             \
  X(cairo_pattern_set_extend)            \
  X(cairo_pattern_set_filter)            \
  X(cairo_pattern_set_matrix)            \
  X(cairo_pop_group)                     \
  X(cairo_pop_group_to_source)           \
  X(cairo_push_group)                    \
  X(cairo_push_group_with_content)       \
  X(cairo_rectangle)                     \
  X(cairo_rectangle_list_destroy)        \
  X(cairo_reset_clip)                    \
  X(cairo_restore)                       \
  X(cairo_save)                          \
  X(cairo_set_antialias)                 \
  X(cairo_set_dash)                      \
  X(cairo_set_fill_rule)                 \
  X(cairo_set_line_cap)                  \
  X(cairo_set_line_join)                 \
  X(cairo_set_line_width)                \
  X(cairo_set_matrix)                    \
  X(cairo_set_miter_limit)               \
  X(cairo_set_operator)                  \
  X(cairo_set_source)                    \
  X(cairo_set_source_rgb)                \
  X(cairo_set_source_rgba)               \
  X(cairo_set_source_surface)            \
  X(cairo_stroke)                        \
  X(cairo_stroke_extents)                \
  X(cairo_stroke_preserve)               \
  X(cairo_surface_destroy)               \
  X(cairo_surface_flush)                 \
  X(cairo_surface_get_device_offset)     \
  X(cairo_surface_get_type)              \
  X(cairo_surface_get_user_data)         \
  X(cairo_surface_mark_dirty)            \
  X(cairo_surface_reference)             \
  X(cairo_surface_set_device_offset)     \
  X(cairo_surface_set_user_data)         \
  X(cairo_surface_status)                \
  X(cairo_transform)                     \
  X(cairo_user_to_device)                \
  /* the list ends here */

struct GrafonCairoEntries {
// The name must still mean Cairo's own function here, so the struct has to stand above the
// redirecting macros; below them it would expand into a table call. decltype takes each signature
// from cairo.h, so the arguments of a redirected call are checked as usual. For cairo_fill the
// line gives decltype(&::cairo_fill) fn_cairo_fill = nullptr.
#define GRAFON_CAIRO_MEMBER(name) decltype(&::name) fn_##name = nullptr;
  // Members are reached by name and not by position, so the order of the list may change freely.
  // The semicolons come from the member macro, which is why none follows here.
  GRAFON_CAIRO_FUNCTIONS(GRAFON_CAIRO_MEMBER)
#undef GRAFON_CAIRO_MEMBER
};

// Atomic because the first Cairo call may come from any thread, and several may read the pointer
// while one stores it.
extern std::atomic<const GrafonCairoEntries*> gGrafonCairo;
// Opens Cairo and resolves the table; throws std::runtime_error when it cannot.
const GrafonCairoEntries& GrafonCairoLoad();

// Runs at every redirected call, so it is inline and costs one atomic load and a test once the
// table is there. The exception of GrafonCairoLoad passes through: while Cairo is not open, a
// redirected call may throw, which callers of a C library would not expect.
inline const GrafonCairoEntries& GrafonCairo() {
  // Acquire pairs with the release store in GrafonCairoLoad: a thread that sees the pointer also
  // sees the members written before it was stored.
  const GrafonCairoEntries* entries = gGrafonCairo.load(std::memory_order_acquire);
  return entries ? *entries : GrafonCairoLoad();
}

// The table member of a function (the name is pasted, so a macro of its own does not expand).
#define GRAFON_CAIRO_CALL(name) (GrafonCairo().fn_##name)
// Having no parameter list, the macro replaces the bare name: cairo_append_path(cr, p) becomes
// (GrafonCairo().fn_cairo_append_path)(cr, p). The name passed as a value, say as a callback,
// yields the pointer held in the table, but &cairo_append_path is the address of the table member,
// and ::cairo_append_path no longer parses.
#define cairo_append_path GRAFON_CAIRO_CALL(cairo_append_path)
#define cairo_clip_extents GRAFON_CAIRO_CALL(cairo_clip_extents)
#define cairo_clip_preserve GRAFON_CAIRO_CALL(cairo_clip_preserve)
#define cairo_close_path GRAFON_CAIRO_CALL(cairo_close_path)
#define cairo_copy_clip_rectangle_list GRAFON_CAIRO_CALL(cairo_copy_clip_rectangle_list)
#define cairo_copy_path GRAFON_CAIRO_CALL(cairo_copy_path)
// The macros stay in force for the rest of a source that includes this header, so a variable or
// member there with one of these names is rewritten too.
#define cairo_create GRAFON_CAIRO_CALL(cairo_create)
#define cairo_curve_to GRAFON_CAIRO_CALL(cairo_curve_to)
// Release calls take the same way. A context made by the redirected cairo_create implies that the
// table was loaded, so destroying it does not have to open Cairo.
#define cairo_destroy GRAFON_CAIRO_CALL(cairo_destroy)
#define cairo_fill GRAFON_CAIRO_CALL(cairo_fill)
// The preprocessor matches whole names, so the macro for cairo_fill leaves cairo_fill_extents and
// cairo_fill_preserve alone, and each needs its own line.
#define cairo_fill_extents GRAFON_CAIRO_CALL(cairo_fill_extents)
#define cairo_fill_preserve GRAFON_CAIRO_CALL(cairo_fill_preserve)
#define cairo_get_current_point GRAFON_CAIRO_CALL(cairo_get_current_point)
#define cairo_get_dash GRAFON_CAIRO_CALL(cairo_get_dash)
#define cairo_get_dash_count GRAFON_CAIRO_CALL(cairo_get_dash_count)
#define cairo_get_group_target GRAFON_CAIRO_CALL(cairo_get_group_target)
#define cairo_get_line_cap GRAFON_CAIRO_CALL(cairo_get_line_cap)
#define cairo_get_line_join GRAFON_CAIRO_CALL(cairo_get_line_join)
#define cairo_get_line_width GRAFON_CAIRO_CALL(cairo_get_line_width)
#define cairo_get_matrix GRAFON_CAIRO_CALL(cairo_get_matrix)
#define cairo_get_miter_limit GRAFON_CAIRO_CALL(cairo_get_miter_limit)
#define cairo_has_current_point GRAFON_CAIRO_CALL(cairo_has_current_point)
#define cairo_identity_matrix GRAFON_CAIRO_CALL(cairo_identity_matrix)
// Out of alphabetical order, as in the list; neither place depends on order. Asking for a stride
// is a library call as well, so sizing a buffer for cairo_image_surface_create_for_data is already
// enough to open Cairo.
#define cairo_format_stride_for_width GRAFON_CAIRO_CALL(cairo_format_stride_for_width)
#define cairo_image_surface_create GRAFON_CAIRO_CALL(cairo_image_surface_create)
#define cairo_image_surface_create_for_data GRAFON_CAIRO_CALL(cairo_image_surface_create_for_data)
#define cairo_image_surface_get_data GRAFON_CAIRO_CALL(cairo_image_surface_get_data)
#define cairo_image_surface_get_format GRAFON_CAIRO_CALL(cairo_image_surface_get_format)
#define cairo_image_surface_get_height GRAFON_CAIRO_CALL(cairo_image_surface_get_height)
#define cairo_image_surface_get_stride GRAFON_CAIRO_CALL(cairo_image_surface_get_stride)
#define cairo_image_surface_get_width GRAFON_CAIRO_CALL(cairo_image_surface_get_width)
#define cairo_line_to GRAFON_CAIRO_CALL(cairo_line_to)
#define cairo_mask GRAFON_CAIRO_CALL(cairo_mask)
#define cairo_mask_surface GRAFON_CAIRO_CALL(cairo_mask_surface)
// The matrix helpers do plain arithmetic but live in the library too, so setting up a
// cairo_matrix_t opens Cairo even if nothing is drawn afterwards. The type itself comes from
// cairo.h and needs no entry.
#define cairo_matrix_init GRAFON_CAIRO_CALL(cairo_matrix_init)
#define cairo_matrix_init_identity GRAFON_CAIRO_CALL(cairo_matrix_init_identity)
#define cairo_matrix_init_scale GRAFON_CAIRO_CALL(cairo_matrix_init_scale)
#define cairo_matrix_init_translate GRAFON_CAIRO_CALL(cairo_matrix_init_translate)
#define cairo_matrix_invert GRAFON_CAIRO_CALL(cairo_matrix_invert)
#define cairo_matrix_multiply GRAFON_CAIRO_CALL(cairo_matrix_multiply)
#define cairo_move_to GRAFON_CAIRO_CALL(cairo_move_to)
#define cairo_new_path GRAFON_CAIRO_CALL(cairo_new_path)
#define cairo_paint GRAFON_CAIRO_CALL(cairo_paint)
#define cairo_paint_with_alpha GRAFON_CAIRO_CALL(cairo_paint_with_alpha)
#define cairo_path_destroy GRAFON_CAIRO_CALL(cairo_path_destroy)
#define cairo_pattern_add_color_stop_rgb GRAFON_CAIRO_CALL(cairo_pattern_add_color_stop_rgb)
#define cairo_pattern_add_color_stop_rgba GRAFON_CAIRO_CALL(cairo_pattern_add_color_stop_rgba)
#define cairo_pattern_create_for_surface GRAFON_CAIRO_CALL(cairo_pattern_create_for_surface)
#define cairo_pattern_create_linear GRAFON_CAIRO_CALL(cairo_pattern_create_linear)
#define cairo_pattern_create_radial GRAFON_CAIRO_CALL(cairo_pattern_create_radial)
#define cairo_pattern_destroy GRAFON_CAIRO_CALL(cairo_pattern_destroy)
#define cairo_pattern_get_extend GRAFON_CAIRO_CALL(cairo_pattern_get_extend)
#define cairo_pattern_get_matrix GRAFON_CAIRO_CALL(cairo_pattern_get_matrix)
#define cairo_pattern_get_surface GRAFON_CAIRO_CALL(cairo_pattern_get_surface)
#define cairo_pattern_reference GRAFON_CAIRO_CALL(cairo_pattern_reference)
#define cairo_pattern_set_extend GRAFON_CAIRO_CALL(cairo_pattern_set_extend)
#define cairo_pattern_set_filter GRAFON_CAIRO_CALL(cairo_pattern_set_filter)
#define cairo_pattern_set_matrix GRAFON_CAIRO_CALL(cairo_pattern_set_matrix)
// The pattern returned here belongs to the caller, who must destroy it; cairo_pop_group_to_source
// installs it as the source and leaves nothing to release.
#define cairo_pop_group GRAFON_CAIRO_CALL(cairo_pop_group)
#define cairo_pop_group_to_source GRAFON_CAIRO_CALL(cairo_pop_group_to_source)
#define cairo_push_group GRAFON_CAIRO_CALL(cairo_push_group)
#define cairo_push_group_with_content GRAFON_CAIRO_CALL(cairo_push_group_with_content)
#define cairo_rectangle GRAFON_CAIRO_CALL(cairo_rectangle)
#define cairo_rectangle_list_destroy GRAFON_CAIRO_CALL(cairo_rectangle_list_destroy)
#define cairo_reset_clip GRAFON_CAIRO_CALL(cairo_reset_clip)
#define cairo_restore GRAFON_CAIRO_CALL(cairo_restore)
#define cairo_save GRAFON_CAIRO_CALL(cairo_save)
#define cairo_set_antialias GRAFON_CAIRO_CALL(cairo_set_antialias)
#define cairo_set_dash GRAFON_CAIRO_CALL(cairo_set_dash)
#define cairo_set_fill_rule GRAFON_CAIRO_CALL(cairo_set_fill_rule)
#define cairo_set_line_cap GRAFON_CAIRO_CALL(cairo_set_line_cap)
#define cairo_set_line_join GRAFON_CAIRO_CALL(cairo_set_line_join)
#define cairo_set_line_width GRAFON_CAIRO_CALL(cairo_set_line_width)
#define cairo_set_matrix GRAFON_CAIRO_CALL(cairo_set_matrix)
#define cairo_set_miter_limit GRAFON_CAIRO_CALL(cairo_set_miter_limit)
#define cairo_set_operator GRAFON_CAIRO_CALL(cairo_set_operator)
#define cairo_set_source GRAFON_CAIRO_CALL(cairo_set_source)
#define cairo_set_source_rgb GRAFON_CAIRO_CALL(cairo_set_source_rgb)
#define cairo_set_source_rgba GRAFON_CAIRO_CALL(cairo_set_source_rgba)
#define cairo_set_source_surface GRAFON_CAIRO_CALL(cairo_set_source_surface)
#define cairo_stroke GRAFON_CAIRO_CALL(cairo_stroke)
#define cairo_stroke_extents GRAFON_CAIRO_CALL(cairo_stroke_extents)
#define cairo_stroke_preserve GRAFON_CAIRO_CALL(cairo_stroke_preserve)
#define cairo_surface_destroy GRAFON_CAIRO_CALL(cairo_surface_destroy)
// Code that touches pixels through cairo_image_surface_get_data needs this first, so that pending
// drawing reaches the memory, and cairo_surface_mark_dirty after writing, so that Cairo does not
// rely on what it had cached.
#define cairo_surface_flush GRAFON_CAIRO_CALL(cairo_surface_flush)
#define cairo_surface_get_device_offset GRAFON_CAIRO_CALL(cairo_surface_get_device_offset)
#define cairo_surface_get_type GRAFON_CAIRO_CALL(cairo_surface_get_type)
#define cairo_surface_get_user_data GRAFON_CAIRO_CALL(cairo_surface_get_user_data)
#define cairo_surface_mark_dirty GRAFON_CAIRO_CALL(cairo_surface_mark_dirty)
#define cairo_surface_reference GRAFON_CAIRO_CALL(cairo_surface_reference)
#define cairo_surface_set_device_offset GRAFON_CAIRO_CALL(cairo_surface_set_device_offset)
#define cairo_surface_set_user_data GRAFON_CAIRO_CALL(cairo_surface_set_user_data)
// Two kinds of failure stay apart: a library that cannot be opened shows as an exception from
// GrafonCairoLoad, while trouble inside Cairo, such as a surface that could not be made, shows in
// the status read here.
#define cairo_surface_status GRAFON_CAIRO_CALL(cairo_surface_status)
#define cairo_transform GRAFON_CAIRO_CALL(cairo_transform)
// A Cairo function without a macro here still compiles, since cairo.h declares it, but its call
// refers straight to Cairo's symbol and so needs the library at link time.
#define cairo_user_to_device GRAFON_CAIRO_CALL(cairo_user_to_device)
