// Writers of other emitters that the print port calls before they are written: each raises
// 0x40000001, which the calling slot keeps like any slot error, so the page fails after it is
// drawn.
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_const_color.h"
#include "postscript/port/ps_glyph_run.h"
#include "postscript/port/ps_paint_server.h"
#include "postscript/port/ps_pattern_paint.h"
#include "postscript/port/ps_plates.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_resource_defs.h"
#include "postscript/port/ps_text_slots.h"
#include "postscript/port/ps_xp_hints.h"
#include "support/core/as_errors.h"

// Writers of the form and tiling-pattern emitters and the reference-form target that resource
// definitions and pattern paint call.
